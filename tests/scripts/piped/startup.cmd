unset PROMPT; cd fixtures/startup && { @PROG@; echo "[exit $?]"; } | tail -n +14
