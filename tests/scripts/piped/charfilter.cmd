unset PROMPT; cd fixtures/charfilter && { @PROG@; echo "[exit $?]"; } | tail -n +14
