@PROG@ /secure=fixtures/init_refuses.vek 'printf("ran\n")'
