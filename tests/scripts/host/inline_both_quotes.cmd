# Inline code holding both kinds of quote runs as inline code, also with words after it.
@PROG@ "c = 'x'; printf(\"%c\n\", c);"
@PROG@ "c = 'y'; printf(\"%c %d\n\", c, _argc); exit(4);" one "two three"; echo "exit code $?"
