@PROG@ ARGS one "two three"
