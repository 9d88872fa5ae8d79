unset PROMPT; cd fixtures/cmdfilter && { @PROG@; echo "[exit $?]"; } | tail -n +14
