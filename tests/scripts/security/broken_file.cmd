@PROG@ /SECURE=fixtures/broken.vek 'printf("ran\n")'
