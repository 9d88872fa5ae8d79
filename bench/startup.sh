#!/usr/bin/env bash
# Start-up cost of both programs beside lua5.4: the wall time of a run that exits at once
# (in a small directory and in one of 10,000 files, since scripts are started from shell
# loops and make files wherever they stand), the instructions of that run, and the peak
# resident memory of a hello-world script. Ratios are the program's figure over Lua's
# from the same run (above 1: costlier).
# Usage: bench/startup.sh [BUILD_DIR]   (RUNS=50 sets hyperfine's run count)
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
lua=$(command -v lua5.4 || true)
[ -n "$lua" ] || { echo "startup.sh: lua5.4 is needed as the peer" >&2; exit 2; }
runs=${RUNS:-50}
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/small" "$work/many"
printf 'printf("hello\\n");\n' > "$work/hello.vek"
(cd "$work/many" && seq -f 'file%05g.txt' 1 10000 | xargs touch)

# Median wall times in milliseconds of lua5.4, vndos32 and vndos exiting at once in a
# directory, one line each: hyperfine's medians from one run of all three when it is
# there (the same load for each), else medians of runs timed by date.
walls() {
  local dir=$1 cmd i s e
  local cmds=("$lua -e 'os.exit(0)'" "$build/vndos32 'exit(0)'" "$build/vndos 'exit(0)'")
  if command -v hyperfine > /dev/null; then
    (cd "$dir" && hyperfine -N -w 5 -r "$runs" --export-json "$work/h.json" "${cmds[@]}" > /dev/null 2>&1)
    python3 -c 'import json,sys
for r in json.load(open(sys.argv[1]))["results"]: print("%.2f" % (r["median"] * 1000))' "$work/h.json"
    return
  fi
  for cmd in "${cmds[@]}"; do
    for ((i = 0; i < runs; i++)); do
      s=$(date +%s%N)
      (cd "$dir" && eval "$cmd" > /dev/null 2>&1)
      e=$(date +%s%N)
      echo $(((e - s) / 1000))
    done | sort -n | awk '{t[NR] = $1} END {printf "%.2f\n", t[int((NR + 1) / 2)] / 1000}'
  done
}

# Median peak resident set in KB over nine runs.
peak() {
  local i
  for i in 1 2 3 4 5 6 7 8 9; do
    /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1
  done | sort -n | sed -n 5p
}

instructions() {
  command -v valgrind > /dev/null || { echo -; return; }
  valgrind --tool=callgrind --callgrind-out-file="$work/cg" "$@" 2>&1 > /dev/null |
    awk '/Collected/ {print $NF}'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f\n", a / b }'; }

printf '%-34s %10s %10s %7s\n' figure program lua ratio
for dir in small many; do
  mapfile -t t < <(walls "$work/$dir")
  printf '%-34s %10s %10s %7s\n' "vndos32 exit, ms ($dir dir)" "${t[1]}" "${t[0]}" "$(ratio "${t[1]}" "${t[0]}")"
  printf '%-34s %10s %10s %7s\n' "vndos exit, ms ($dir dir)" "${t[2]}" "${t[0]}" "$(ratio "${t[2]}" "${t[0]}")"
done
il=$(instructions "$lua" -e 'os.exit(0)')
ml=$(cd "$work" && peak "$lua" -e 'print("hello")')
for program in vndos32 vndos; do
  i=$(instructions "$build/$program" 'exit(0)')
  printf '%-34s %10s %10s %7s\n' "$program exit, instructions" "$i" "$il" "$(ratio "$i" "$il")"
done
for program in vndos32 vndos; do
  m=$(cd "$work" && peak "$build/$program" hello.vek)
  printf '%-34s %10s %10s %7s\n' "$program hello, peak KB" "$m" "$ml" "$(ratio "$m" "$ml")"
done
