@PROG@ 'x = (1;'
