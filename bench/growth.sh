#!/usr/bin/env bash
# Growth benchmarks: each case runs at size N and at 4N and prints both times, their
# ratio (about 4 for work linear in N) and the peak resident memory at 4N. The cases are
# the paths that must stay linear: filling an array downward, copying and comparing a
# deep structure, a structure of many members made, read, copied and compared, joining
# adjacent string literals, many defines and many functions in one source, and a long
# source of short lines (whose memory per line is shown too), and one expression of a
# long chain of unary operators (compiled as one statement).
# Usage: bench/growth.sh [path/to/vndos32]
set -u
here=$(cd "$(dirname "$0")" && pwd)
vek=${1:-$here/../build/vndos32}
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-growth.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
timer=$(command -v /usr/bin/time || true)

cat >"$work/fill_down.vek" <<'EOF'
main(argc, argv) { n = atoi(argv[1]); for (i = 0; i < n; i++) a[-i] = i; printf("%d\n", a[1 - n]); }
EOF
cat >"$work/struct_copy.vek" <<'EOF'
mk(s, d) { if (d == 0) { s.v = 1; return; } mk(s.n, d - 1); }
main(argc, argv) { mk(root, atoi(argv[1])); for (i = 0; i < 10; i++) { c = root; e = c == root; } printf("%d\n", e); }
EOF

cat >"$work/members.vek" <<'EOF'
main(argc, argv) {
  n = atoi(argv[1]);
  for (i = 0; i < n; i++) { sprintf(name, "m%d", i); StructureMember(s, name) = i; }
  for (k = 0; k < 4; k++) for (i = 0; i < n; i++) { sprintf(name, "m%d", i); t += StructureMember(s, name); }
  c = s; e = c == s;
  printf("%d %d\n", t, e);
}
EOF

# Sources made for size n: literals, defines, functions, lines.
make_source() {
  case $1 in
    literals) awk -v n="$2" 'BEGIN { print "s ="; for (i = 0; i < n; i++) print "\"abcdefgh\""; print ";"; print "printf(\"%d\\n\", strlen(s));" }' ;;
    defines) awk -v n="$2" 'BEGIN { for (i = 0; i < n; i++) printf "#define D%d (%d)\n", i, i; for (i = 0; i < n; i += 7) printf "x = D%d;\n", i }' ;;
    functions) awk -v n="$2" 'BEGIN { for (i = 0; i < n; i++) printf "f%d(a) { return a + %d; }\n", i, i; print "main() { printf(\"%d\\n\", f1(1)); }" }' ;;
    lines) awk -v n="$2" 'BEGIN { for (i = 0; i < n; i++) print "x = x + 1;"; print "printf(\"%d\\n\", x);" }' ;;
    unary) awk -v n="$2" 'BEGIN { printf "x = "; for (i = 0; i < n; i++) printf "- "; print "1;"; print "printf(\"%d\\n\", x);" }' ;;
  esac
}

# Seconds and peak resident kilobytes of one run.
measure() {
  local s e kb=-
  s=$(date +%s%N)
  if [ -n "$timer" ]; then
    "$timer" -f '%M' -o "$work/rss" "$@" >/dev/null 2>&1
    kb=$(tail -1 "$work/rss")
  else
    "$@" >/dev/null 2>&1
  fi
  e=$(date +%s%N)
  echo "$(( (e - s) / 1000000 )) $kb"
}

printf '%-12s %9s %9s %9s %7s %10s %10s\n' case N "ms(N)" "ms(4N)" ratio "peak(4N)" "bytes/unit"
row() {  # name n command-for-n command-for-4n
  local name=$1 n=$2 a b
  read -r ta _ <<<"$(measure $3)"
  read -r tb kb <<<"$(measure $4)"
  local ratio=- per=-
  [ "$ta" -gt 0 ] && ratio=$(awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.1f", b / a }')
  [ "$kb" != - ] && per=$(awk -v k="$kb" -v n="$((4 * n))" 'BEGIN { printf "%.0f", k * 1024 / n }')
  printf '%-12s %9d %9d %9d %7s %10s %10s\n' "$name" "$n" "$ta" "$tb" "$ratio" "$kb KB" "$per"
}

row fill_down 400000 "$vek $work/fill_down.vek 400000" "$vek $work/fill_down.vek 1600000"
row struct_copy 20000 "$vek $work/struct_copy.vek 20000" "$vek $work/struct_copy.vek 80000"
row members 25000 "$vek $work/members.vek 25000" "$vek $work/members.vek 100000"
for kind in literals defines functions lines unary; do
  case $kind in literals) n=100000 ;; defines) n=25000 ;; functions) n=25000 ;; lines) n=250000 ;; unary) n=20000 ;; esac
  make_source $kind "$n" >"$work/$kind-1.vek"
  make_source $kind "$((4 * n))" >"$work/$kind-4.vek"
  row "$kind" "$n" "$vek $work/$kind-1.vek" "$vek $work/$kind-4.vek"
done
