unset PROMPT; cd fixtures/edit && { @PROG@; echo "[exit $?]"; } | tail -n +14
