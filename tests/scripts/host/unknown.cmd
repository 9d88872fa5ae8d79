@PROG@ nosuch one; echo "exit code $?"
@PROG@ '"printf("hi")"'; echo "exit code $?"
@PROG@ 'arg?.vek'; echo "exit code $?"
