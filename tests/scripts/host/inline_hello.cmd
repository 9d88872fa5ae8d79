@PROG@ 'printf("Hello World!\n")'
