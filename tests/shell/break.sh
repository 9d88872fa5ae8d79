#!/bin/sh
# break.sh - the break key (SIGINT) stops a running script: "\n^C\n" on standard
# output and exit code 0. Usage: break.sh PROGRAM
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-break.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
"$program" 'while (1) ;' >"$work/out" 2>"$work/err" </dev/null &
pid=$!
# Give the program time to install its handlers and enter the loop.
sleep 1
kill -INT "$pid"
wait "$pid"
code=$?
printf '\n^C\n' >"$work/expected"
status=0
if ! cmp -s "$work/expected" "$work/out"; then
  echo "standard output differs:"; od -c "$work/out"; status=1
fi
if [ -s "$work/err" ]; then
  echo "unexpected standard error:"; cat -v "$work/err"; status=1
fi
if [ "$code" -ne 0 ]; then
  echo "exit code $code, expected 0"; status=1
fi
exit $status
