#!/usr/bin/env bash
# Runs each benchmark with the interpreter and its Lua and Python twins and prints
# the time of each and the interpreter's ratio to each peer (above 1: slower).
# Usage: bench/run.sh [path/to/vndos32]
set -u
here=$(cd "$(dirname "$0")" && pwd)
vek=${1:-$here/../build/vndos32}
lua=$(command -v lua5.4 || command -v lua || true)
py=$(command -v python3 || true)
# The data files of the I/O benchmarks (about 140 MB) go when the run ends, however it ends.
trap 'rm -f /tmp/vek-bench-copy.src /tmp/vek-bench-copy.dst /tmp/vek-bench-lines.txt' EXIT
seconds() { local s e; s=$(date +%s.%N); "$@" > /dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
best() { local b=999999 t i; for i in 1 2 3; do t=$(seconds "$@"); b=$(echo "if ($t < $b) $t else $b" | bc -l); done; printf '%.3f' "$b"; }
printf '%-12s %8s %8s %8s %9s %9s\n' bench vek lua python vek/lua vek/py
for name in ${BENCHES:-fib loop_int loop_float array calls nbody strings structs builtins qsort io_copy io_lines interpret}; do
  [ -f "$here/$name.vek" ] || continue
  [ -x "$here/$name.setup" ] && "$here/$name.setup"
  tv=$(best "$vek" "$here/$name.vek")
  tl=-; tp=-; rl=-; rp=-
  if [ -n "$lua" ] && [ -f "$here/$name.lua" ]; then tl=$(best "$lua" "$here/$name.lua"); rl=$(printf '%.2f' "$(echo "$tv / $tl" | bc -l)"); fi
  if [ -n "$py" ] && [ -f "$here/$name.py" ]; then tp=$(best "$py" "$here/$name.py"); rp=$(printf '%.2f' "$(echo "$tv / $tp" | bc -l)"); fi
  printf '%-12s %8s %8s %8s %9s %9s\n' "$name" "$tv" "$tl" "$tp" "$rl" "$rp"
done
