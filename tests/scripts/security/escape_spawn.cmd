@PROG@ /SECURE=fixtures/spawn_only.vek fixtures/escape_spawn.vek; code=$?; test -e never-made.txt && echo made; exit $code
