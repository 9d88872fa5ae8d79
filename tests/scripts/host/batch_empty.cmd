@PROG@ fixtures/nobegin.bat
