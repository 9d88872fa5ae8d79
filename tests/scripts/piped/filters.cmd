unset PROMPT; cd fixtures/filters && { @PROG@; echo "[exit $?]"; } | tail -n +14
