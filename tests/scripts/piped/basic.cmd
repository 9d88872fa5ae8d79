unset PROMPT; cd fixtures/basic && { @PROG@; echo "[exit $?]"; } | tail -n +14
