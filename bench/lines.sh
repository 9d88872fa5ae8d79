#!/usr/bin/env bash
# Memory per line of source: a script of 1,000,000 short lines ("x = x + 1;"), once as
# global code and once as the body of main(), run under each tier. Prints the peak
# resident memory and the bytes per line, and checks that both tiers stay within the
# budget of 250,000,000 bytes (compiling included: the peak is what counts) and that
# every run prints the right count. A benchmark to run by hand (it takes seconds and
# hundreds of megabytes), not a test of the suite.
# Usage: bench/lines.sh [path/to/vndos32] [lines]
set -u
here=$(cd "$(dirname "$0")" && pwd)
vek=${1:-$here/../build/vndos32}
lines=${2:-1000000}
budget_kb=$((250000000 / 1024))
timer=/usr/bin/time
[ -x "$timer" ] || { echo "lines.sh: /usr/bin/time is needed" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-lines.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

awk -v n="$lines" 'BEGIN { print "x = 0;"; for (i = 0; i < n; i++) print "x = x + 1;"; print "printf(\"%d\\n\", x);" }' \
  >"$work/global.vek"
awk -v n="$lines" 'BEGIN { print "main() {"; print "x = 0;"; for (i = 0; i < n; i++) print "x = x + 1;";
  print "printf(\"%d\\n\", x);"; print "}" }' >"$work/main.vek"

status=0
printf '%-8s %-9s %12s %10s %s\n' form tier "peak" "bytes/line" check
for form in global main; do
  for tier in walker compiled; do
    out=$(VEK_TIER=$tier "$timer" -f '%M' -o "$work/rss" "$vek" "$work/$form.vek" 2>/dev/null)
    kb=$(tail -1 "$work/rss")
    per=$(awk -v k="$kb" -v n="$lines" 'BEGIN { printf "%.0f", k * 1024 / n }')
    check=ok
    if [ "$out" != "$lines" ]; then
      check="wrong output: $out"
      status=1
    elif [ "$lines" -eq 1000000 ] && [ "$kb" -gt "$budget_kb" ]; then
      check="over the budget of $budget_kb KB"
      status=1
    fi
    printf '%-8s %-9s %9s KB %10s %s\n' "$form" "$tier" "$kb" "$per" "$check"
  done
done
exit $status
