# Run-time errors in inline code have no location line; an error in a function from
# an included file is located there, and the inline callers give no "from" lines.
@PROG@ 'f() { return 1 / 0; } f();'; echo "exit code $?"
@PROG@ '#include "fixtures/divide.vek" g() { return divide(1); } g();'; echo "exit code $?"
