@PROG@ fixtures/go.bat one two
@PROG@ fixtures/GO.BAT.BAT one two
