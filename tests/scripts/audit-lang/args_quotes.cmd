# Quotes in the argument text join with the word around them and keep blanks; runs of
# blanks and tabs outside quotes separate once; an unclosed quote runs to the end.
@PROG@ fixtures/args.vek one '"two' 'three"' four
@PROG@ fixtures/args.vek 'x"y' 'z"w' 'a"  	 "b' 'un"closed'
