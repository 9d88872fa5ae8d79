cd fixtures/basic && { PROMPT='$p$g' @PROG@; echo "[exit $?]"; } | tail -n +14
