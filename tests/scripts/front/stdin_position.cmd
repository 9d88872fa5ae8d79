printf 'x = 1;\ny = (;\n' | @PROG@ -
