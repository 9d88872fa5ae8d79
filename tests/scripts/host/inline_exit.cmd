@PROG@ 'exit(3)'
