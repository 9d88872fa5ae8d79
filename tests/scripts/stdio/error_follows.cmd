log=$(mktemp); @PROG@ error_follows.src "$log"; echo "exit code $?"; cat "$log"; rm -f "$log"
