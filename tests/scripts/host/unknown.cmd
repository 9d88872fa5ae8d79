@PROG@ nosuch one
