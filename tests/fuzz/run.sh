#!/bin/bash
# run.sh - fuzzes the engine for a while and fails on any finding.
#
# Usage: tests/fuzz/run.sh FUZZER SECONDS [SEED] [JOBS]
# The corpus starts from every script test (a fresh copy in a temporary directory, so
# each run starts alike with a fixed seed). libFuzzer runs in fork mode: a child that
# runs out of memory ends as the interpreter must and is counted, not reported. A crash,
# a sanitizer report, a leak or a hang leaves its input in fuzz-out/ and fails the run.
set -u
fuzzer=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
seconds=$2
seed=${3:-1}
jobs=${4:-1}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/fuzz-out
mkdir -p "$out"
corpus=$(mktemp -d "${TMPDIR:-/tmp}/vek-corpus.XXXXXX") || exit 2
export VEK_FUZZ_DIR=$corpus/work
mkdir -p "$VEK_FUZZ_DIR" "$corpus/seeds"
trap 'rm -rf "$corpus"' EXIT
n=0
while IFS= read -r -d '' file; do
  n=$((n + 1))
  cp "$file" "$corpus/seeds/$n.vek"
done < <(find "$root/tests/scripts" -name '*.vek' -print0 | sort -z)

"$fuzzer" -fork="$jobs" -seed="$seed" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=4096 -artifact_prefix="$out/" -print_final_stats=1 ${VEK_FUZZ_FLAGS:-} "$corpus/seeds"
status=$?
findings=$(find "$out" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  echo "fuzzing found $findings input(s) in $out (status $status)" >&2
  exit 1
fi
