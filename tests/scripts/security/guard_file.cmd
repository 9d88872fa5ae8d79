@PROG@ /SECURE=fixtures/spawn_only.vek fixtures/open_file.vek; code=$?; test -e never-made.txt && echo made; exit $code
