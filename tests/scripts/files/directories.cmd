# The error numbers are the host C library's: the script gets this platform's numbers
# for the failures it meets, and shows their names.
@PROG@ directories.vek $(perl -MPOSIX -e 'print join(" ", EEXIST, ENOTDIR, ENOENT, ENOTEMPTY)')
