@PROG@ error_follows.src; echo "exit code $?"; cat error_follows.log; rm -f error_follows.log
