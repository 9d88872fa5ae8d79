#!/usr/bin/env bash
# Runs one row of the message table: writes its script to a scratch directory, runs
# the program on it and checks that standard error opens with LF CR and the message,
# and that the exit code is 255.
set -u
program=$1 table=$2 number=$3
row=$(grep -P "^${number}\t" "$table" | head -n 1)
[ -n "$row" ] || { echo "no row $number"; exit 1; }
script=$(printf '%s' "$row" | cut -f2)
message=$(printf '%s' "$row" | cut -f3)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '%b' "$script" > "$dir/t.vek"
cd "$dir"
"$program" t.vek > out.txt 2> err.txt < /dev/null
code=$?
expected=$(printf '\n\r%s' "$message")
actual=$(head -c ${#expected} err.txt)
status=0
if [ "$actual" != "$expected" ]; then
  echo "message $number: expected $(printf '%s' "$expected" | od -c | head -3)"
  echo "got: $(od -c err.txt | head -5)"
  status=1
fi
if [ "$code" != 255 ]; then echo "message $number: exit code $code, expected 255"; status=1; fi
exit $status
