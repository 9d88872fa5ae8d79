#!/bin/bash
# run_golden.sh - runs one script test and compares its output with the expectations.
#
# Usage: run_golden.sh PROGRAM DIR/NAME
# Runs "PROGRAM NAME.vek ARGS" (or the command line in NAME.cmd, with @PROG@ replaced by
# the program path) in DIR, with standard input from NAME.in or /dev/null and the
# variables of NAME.env set. The absolute path of DIR becomes @DIR@ in both output
# streams; they must then equal NAME.out and NAME.err (absent: empty), and the exit code
# must equal NAME.code (absent: 0).
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 PROGRAM DIR/NAME" >&2
  exit 2
fi
program=$(cd "$(dirname "$1")" && pwd -P)/$(basename "$1")
base=$2
dir=$(cd "$(dirname "$base")" && pwd -P) || exit 2
name=$(basename "$base")
. "$(dirname "${BASH_SOURCE[0]}")/script_case.sh"

cd "$dir" || exit 2

if [ ! -f "$name.out" ]; then
  echo "missing expectation $dir/$name.out" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vek-golden.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

run_script_case "$program" "$name" "$work/stdout" "$work/stderr"
code=$?

mask_script_dir "$dir" "$work/stdout" >"$work/out"
mask_script_dir "$dir" "$work/stderr" >"$work/err"

expected_err=/dev/null
[ -f "$name.err" ] && expected_err=$name.err
expected_code=0
[ -f "$name.code" ] && expected_code=$(tr -d ' \t\r\n' <"$name.code")

status=0
show_diff() {
  echo "--- $2 differs (expected, actual; control characters shown as ^X):"
  diff -u --label expected --label actual <(cat -v "$1") <(cat -v "$3")
}
if ! cmp -s "$name.out" "$work/out"; then
  show_diff "$name.out" "standard output" "$work/out"
  status=1
fi
if ! cmp -s "$expected_err" "$work/err"; then
  show_diff "$expected_err" "standard error" "$work/err"
  status=1
fi
if [ "$code" != "$expected_code" ]; then
  echo "--- exit code: expected $expected_code, actual $code"
  status=1
fi
exit $status
