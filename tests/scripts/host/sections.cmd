@PROG@ fixtures/sections.bat
