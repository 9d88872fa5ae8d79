printf '%s\n' 'main() { printf("from standard input, %d words\n", _argc); }' | @PROG@ - a b
