@PROG@ fixtures/lines.bat
