@PROG@ ../host/fixtures
