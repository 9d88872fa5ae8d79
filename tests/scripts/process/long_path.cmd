# A program whose full path does not fit the search's buffer is not found, rather than
# cut: the cut path here names another program, which must not run.
w=$(mktemp -d "${TMPDIR:-/tmp}/vek-long.XXXXXX"); cd "$w" || exit 2
printf '%s\n' 'main() { printf("%d\n", spawn(P_WAIT, _argv[1])); }' >"$w/t.vek"
d=$(printf '%0200d' 0); while [ ${#PWD} -lt 3900 ]; do mkdir "$d" && cd "$d" || exit 2; done
n=$((4095 - ${#PWD} - 1)); f=$(printf "%0${n}d" 0)
printf '#!/bin/sh\necho the cut path ran\n' >"$f"; mkdir "${f}1"; printf '#!/bin/sh\necho the long path ran\n' >"${f}1/prog"
chmod +x "$f" "${f}1/prog"
@PROG@ "$w/t.vek" "${f}1/prog"
cd /; rm -rf "$w"
