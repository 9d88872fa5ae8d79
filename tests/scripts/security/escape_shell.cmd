unset PROMPT; cd fixtures && { @PROG@ /SECURE=spawn_only.vek; echo "[exit $?]"; } | tail -n +14; test ! -e never-made.txt || echo made
