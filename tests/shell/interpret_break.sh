#!/bin/sh
# interpret_break.sh - a break (SIGINT) inside an interpretation ends only that
# interpretation, which gives 0, and the calling script goes on; a termination request
# (SIGTERM) ends the calling script as well, at its next poll, which shows the break
# once more. An endless source of blank lines (/dev/zero: its zero bytes read as blanks)
# holds no memory and runs until a break, which the reader takes at its next line.
# Usage: interpret_break.sh PROGRAM
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-interpret-break.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
status=0
for run in INT:loop TERM:loop INT:zero; do
  signal=${run%%:*}
  if [ "${run#*:}" = zero ]; then
    code='r = Interpret("/dev/zero"); printf("after %d\n", r);'
  else
    code='r = Interpret("while (1) ;", INTERP_TEXT); printf("after %d\n", r);'
  fi
  VEK_MEMORY_LIMIT=100000000 "$program" "$code" >"$work/out" 2>"$work/err" </dev/null &
  pid=$!
  # Give the program time to install its handlers and enter the loop.
  sleep 1
  kill -"$signal" "$pid"
  wait "$pid"
  code=$?
  if [ "$signal" = INT ]; then printf '\n^C\nafter 0\n' >"$work/expected"; else printf '\n^C\n\n^C\n' >"$work/expected"; fi
  if ! cmp -s "$work/expected" "$work/out"; then
    echo "$run: standard output differs:"; od -c "$work/out"; status=1
  fi
  if [ -s "$work/err" ]; then
    echo "$run: unexpected standard error:"; cat -v "$work/err"; status=1
  fi
  if [ "$code" -ne 0 ]; then
    echo "$run: exit code $code, expected 0"; status=1
  fi
done
exit $status
