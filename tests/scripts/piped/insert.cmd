unset PROMPT; cd fixtures/insert && { @PROG@; echo "[exit $?]"; } | tail -n +14
