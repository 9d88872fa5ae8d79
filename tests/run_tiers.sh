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

work=$(mktemp -d "${TMPDIR:-/tmp}/vek-tiers.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

run() {  # run TIER ROOT: output in $work/TIER.stdout, .stderr, .code
  local tier=$1 root=$work/$2 dir=$work/$2/$group sibling
  mkdir -p "$root"
  cp -R "$source_dir" "$dir" || exit 2
  # The other groups are there to be read (a test may name ../host/fixtures).
  for sibling in "$(dirname "$source_dir")"/*/; do
    sibling=${sibling%/}
    [ "$(basename "$sibling")" = "$group" ] || ln -s "$sibling" "$root/$(basename "$sibling")"
  done
  (
    cd "$dir" || exit 2
    input=/dev/null
    [ -f "$name.in" ] && input=$name.in
    if [ -f "$name.env" ]; then
      while IFS= read -r line || [ -n "$line" ]; do
        case $line in
          ''|'#'*) ;;
          *=*) export "${line%%=*}=${line#*=}" ;;
        esac
      done <"$name.env"
    fi
    export VEK_TIER=$tier
    quoted_program="'$(printf '%s' "$program" | sed "s/'/'\\\\''/g")'"
    if [ -f "$name.cmd" ]; then
      command_line=$(cat "$name.cmd")
      command_line=${command_line//@PROG@/$quoted_program}
      sh -c "$command_line" >"$work/$tier.stdout" 2>"$work/$tier.stderr" <"$input"
    else
      args=()
      if [ -f "$name.args" ]; then
        eval "args=($(cat "$name.args"))"
      fi
      "$program" "$name.vek" "${args[@]}" >"$work/$tier.stdout" 2>"$work/$tier.stderr" <"$input"
    fi
    echo $? >"$work/$tier.code"
  )
  for stream in stdout stderr; do
    VEK_DIR=$dir perl -pe 's/\Q$ENV{VEK_DIR}\E/\@DIR\@/g' "$work/$tier.$stream" >"$work/$tier.$stream.masked"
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
