@PROG@ fixtures/twin a b
@PROG@ 'fixtures\TWIN' a
@PROG@ fixtures/twin.bat
