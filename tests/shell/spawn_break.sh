#!/bin/sh
# spawn_break.sh - a break (SIGINT) sent to the interpreter while spawn or system waits
# reaches the child; the script is not stopped and sees the child's status, 128 + 2.
# Usage: spawn_break.sh PROGRAM
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-spawn-break.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

status=0
run_case() {  # name code expected-output
  name=$1 code=$2 expected=$3
  rm -f "$work/started"
  (cd "$work" && exec "$program" "$code") >"$work/out" 2>"$work/err" </dev/null &
  pid=$!
  i=0
  while [ ! -f "$work/started" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  sleep 0.2
  kill -INT "$pid"
  start=$(date +%s)
  wait "$pid"
  result=$?
  elapsed=$(( $(date +%s) - start ))
  printf '%s\n' "$expected" >"$work/expected"
  if ! cmp -s "$work/expected" "$work/out"; then
    echo "$name: standard output differs:"; cat "$work/out"; status=1
  fi
  if [ -s "$work/err" ]; then echo "$name: unexpected standard error:"; cat -v "$work/err"; status=1; fi
  if [ "$result" -ne 0 ]; then echo "$name: exit code $result, expected 0"; status=1; fi
  if [ "$elapsed" -gt 5 ]; then echo "$name: the child was not interrupted ($elapsed s)"; status=1; fi
}

run_case spawn 'printf("status %d\n", spawn(P_WAIT, "sh", "-c", "touch started; exec sleep 30")); printf("after\n");' \
  "status 130
after"
run_case system 'printf("status %d\n", system("touch started; exec sleep 30")); printf("after\n");' "status 130
after"
exit $status
