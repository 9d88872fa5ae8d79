@PROG@ fixtures/init_error.vek; echo "exit code $?"
@PROG@ fixtures/init_exit.vek; echo "exit code $?"
@PROG@ fixtures/init_return.vek; echo "exit code $?"
