unset PROMPT; out=$(mktemp) && cd fixtures/basic && { VEK_ENV_OUT=$out @PROG@ >/dev/null; echo "[exit $?]"; grep VEK_SHELL_SET "$out"; rm -f "$out"; }
