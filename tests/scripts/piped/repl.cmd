unset PROMPT; cd fixtures/repl && { VEKPATH=../../../../../examples @PROG@; echo "[exit $?]"; } | tail -n +14
