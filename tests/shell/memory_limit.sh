#!/bin/sh
# memory_limit.sh - with VEK_MEMORY_LIMIT=500000000, scripts that try to exhaust memory
# by every route end with message 0003 and exit code 255, and the process never holds
# more than 600 MB of resident memory on the way (measured by /usr/bin/time -v).
# Usage: memory_limit.sh PROGRAM
program=$1
if [ ! -x /usr/bin/time ]; then
  echo "/usr/bin/time is needed (Debian package time)"; exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-memory.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

awk 'BEGIN { for (i = 0; i < 8000; i++) printf "s.m%d = rsprintf(\"%%100000d\", %d);\n", i, i }' >"$work/members.vek"

limit_kb=614400
# A sanitizer build reserves terabytes of shadow memory at start, which an address-space
# limit refuses, and its resident memory is mostly shadow and quarantine: there the
# memory limit alone bounds the cases and only the message and exit code are checked.
address_limit=3000000
if ldd "$program" 2>/dev/null | grep -q libasan; then address_limit=unlimited limit_kb=; fi
status=0
check() {  # name, after the program ran with its time report in $work/time
  name=$1
  code=$(cat "$work/code")
  peak=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$work/time")
  if ! grep -q '0003: Insufficient Memory to continue operation.' "$work/err"; then
    echo "$name: no 0003 on standard error:"; head -c 600 "$work/err" | cat -v; echo; status=1
  fi
  if [ "$code" != 255 ]; then
    echo "$name: exit code $code, expected 255"; status=1
  fi
  if [ -n "$limit_kb" ] && { [ -z "$peak" ] || [ "$peak" -gt "$limit_kb" ]; }; then
    echo "$name: peak resident memory ${peak:-unknown} KB, above $limit_kb KB"; status=1
  fi
}

run() {  # name, then the program's arguments; standard input from $work/in
  name=$1; shift
  (
    ulimit -v "$address_limit"
    VEK_MEMORY_LIMIT=500000000 /usr/bin/time -v -o "$work/time" "$program" "$@" \
      <"$work/in" >/dev/null 2>"$work/err"
    echo $? >"$work/code"
  )
  check "$name"
}

run_piped() {  # name, generator command; the program reads its source from the pipe
  name=$1 generator=$2
  (
    ulimit -v "$address_limit"
    sh -c "$generator" | VEK_MEMORY_LIMIT=500000000 /usr/bin/time -v -o "$work/time" "$program" - \
      >/dev/null 2>"$work/err"
    echo $? >"$work/code"
  )
  check "$name"
}

: >"$work/in"
run huge-index 'x = _argv[-214748364];'
run huge-index-numbers 'a[400000000] = 1;'
run structure-array 'for (i = 0; ; i++) s[i].x = i;'
run deep-structure 'mk(s, d) { if (d == 0) { s.v = 1; return; } mk(s.n, d - 1); } main() { mk(r, 100000000); }'
run many-members "$work/members.vek"
run member-names 'for (i = 0; ; i++) { sprintf(n, "m%d", i); StructureMember(s, n) = i; }'
run long-string 's = "x"; for (;;) strcat(s, s);'
run huge-format 'n = sprintf(b, "%.2000000000f", 1.0);'
run recursion-with-locals 'f(d) { a[100000] = d; f(d + 1); } main() { f(0); }'
run_piped many-functions "awk 'BEGIN { for (i = 0; ; i++) printf \"f%d(a) { return a + %d; }\\n\", i, i }'"
run_piped huge-source "yes 'x = x + 1;'"
exit $status
