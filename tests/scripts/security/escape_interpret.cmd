@PROG@ /SECURE=fixtures/spawn_only.vek fixtures/escape_interpret.vek; code=$?; test -e never-made.txt && echo made; exit $code
