@PROG@ fixtures/twin a b
@PROG@ 'fixtures\TWIN' a
@PROG@ fixtures/twin.bat
VEK_DRIVE_Q="$PWD/fixtures" @PROG@ 'q:\TWIN' a
