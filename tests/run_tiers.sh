#!/bin/bash
# run_tiers.sh - runs one script test under the card walker and under the compiled tier
# and compares what the two runs give: standard output, standard error and exit code,
# byte for byte.
#
# Usage: run_tiers.sh PROGRAM DIR/NAME
# Each run works in a private copy of DIR (its own files cannot disturb the other run or
# the golden test running beside it; the other groups are linked beside it), with NAME.args, NAME.in, NAME.env and NAME.cmd
# used as run_golden.sh uses them. The copy's path becomes @DIR@ before comparing.
set -u

if [ $# -ne 2 ]; then
  echo "usage: $0 PROGRAM DIR/NAME" >&2
  exit 2
fi
program=$(cd "$(dirname "$1")" && pwd -P)/$(basename "$1")
source_dir=$(cd "$(dirname "$2")" && pwd -P) || exit 2
name=$(basename "$2")
group=$(basename "$source_dir")

. "$(dirname "${BASH_SOURCE[0]}")/script_case.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/vek-tiers.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

run() {  # run TIER ROOT: output in $work/TIER.stdout, .stderr, .code
  local tier=$1 root=$work/$2 dir=$work/$2/$group sibling
  mkdir -p "$root"
  # A golden test running beside this one may make and remove files in DIR while it is
  # copied; a file that vanishes mid-copy fails cp, so the copy is simply made again.
  local try
  for try in 1 2 3 4 5; do
    rm -rf "$dir"
    cp -R "$source_dir" "$dir" 2>/dev/null && break
    [ "$try" -lt 5 ] || { rm -rf "$dir"; cp -R "$source_dir" "$dir" || exit 2; break; }
    sleep 0.2
  done
  # The other groups are there to be read (a test may name ../host/fixtures).
  for sibling in "$(dirname "$source_dir")"/*/; do
    sibling=${sibling%/}
    [ "$(basename "$sibling")" = "$group" ] || ln -s "$sibling" "$root/$(basename "$sibling")"
  done
  (
    cd "$dir" || exit 2
    export VEK_TIER=$tier
    run_script_case "$program" "$name" "$work/$tier.stdout" "$work/$tier.stderr"
    echo $? >"$work/$tier.code"
  )
  for stream in stdout stderr; do
    mask_script_dir "$dir" "$work/$tier.$stream" >"$work/$tier.$stream.masked"
  done
}

run walker 1
run compiled 2

status=0
for stream in stdout stderr; do
  if ! cmp -s "$work/walker.$stream.masked" "$work/compiled.$stream.masked"; then
    echo "--- $stream differs (walker, compiled; control characters shown as ^X):"
    diff -u --label walker --label compiled <(cat -v "$work/walker.$stream.masked") \
      <(cat -v "$work/compiled.$stream.masked")
    status=1
  fi
done
if ! cmp -s "$work/walker.code" "$work/compiled.code"; then
  echo "--- exit code: walker $(cat "$work/walker.code"), compiled $(cat "$work/compiled.code")"
  status=1
fi
exit $status
