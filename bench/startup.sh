#!/usr/bin/env bash
# Start-up cost of both programs beside lua5.4: the wall and processor time of a run
# that exits at once (in a small directory and in one of 10,000 files, since scripts are
# started from shell loops and make files wherever they stand), the instructions of that
# run, and the peak resident memory of a hello-world script. Ratios are the program's
# figure over Lua's from the same run (above 1: costlier). A benchmark, not a test.
# Usage: bench/startup.sh [BUILD_DIR]   (RUNS=200 sets the number of timed rounds)
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
lua=$(command -v lua5.4 || true)
[ -n "$lua" ] || { echo "startup.sh: lua5.4 is needed as the peer" >&2; exit 2; }
command -v python3 > /dev/null || { echo "startup.sh: python3 is needed to time the runs" >&2; exit 2; }
runs=${RUNS:-200}
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/small" "$work/many"
printf 'printf("hello\\n");\n' > "$work/hello.vek"
(cd "$work/many" && seq -f 'file%05g.txt' 1 10000 | xargs touch)

# Wall and processor times in milliseconds of lua5.4, vndos32 and vndos exiting at once
# in a directory, one line "WALL CPU" each: medians over RUNS rounds that start the
# three in turn (after five rounds of warming up), so that each meets the same load. On
# a busy machine the wall time waits for a processor too; the processor time does not.
walls() {
  (cd "$1" && python3 - "$runs" "$lua" "$build/vndos32" "$build/vndos" << 'EOF'
import os, statistics, sys, time
runs = int(sys.argv[1])
commands = [[sys.argv[2], "-e", "os.exit(0)"], [sys.argv[3], "exit(0)"], [sys.argv[4], "exit(0)"]]
null = os.open(os.devnull, os.O_WRONLY)
walls = [[] for _ in commands]
cpus = [[] for _ in commands]
for round in range(runs + 5):
    for i, command in enumerate(commands):
        start = time.perf_counter()
        pid = os.posix_spawn(command[0], command, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
        _, _, usage = os.wait4(pid, 0)
        if round >= 5:
            walls[i].append(time.perf_counter() - start)
            cpus[i].append(usage.ru_utime + usage.ru_stime)
for w, c in zip(walls, cpus):
    print("%.2f %.2f" % (statistics.median(w) * 1000, statistics.median(c) * 1000))
EOF
  )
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
  read -r wl cl <<< "${t[0]}"
  for n in 1 2; do
    program=vndos32
    [ "$n" = 2 ] && program=vndos
    read -r w c <<< "${t[$n]}"
    printf '%-34s %10s %10s %7s\n' "$program exit, wall ms ($dir dir)" "$w" "$wl" "$(ratio "$w" "$wl")"
    printf '%-34s %10s %10s %7s\n' "$program exit, cpu ms ($dir dir)" "$c" "$cl" "$(ratio "$c" "$cl")"
  done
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
