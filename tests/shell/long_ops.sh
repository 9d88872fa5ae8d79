#!/bin/sh
# long_ops.sh - long native operations stop on a break (SIGINT) and on a termination
# request (SIGTERM) as a break between statements does: each case is sent the signal
# 200 ms after it starts and must end within a second with "\n^C\n" as the end of its
# standard output, nothing on standard error and exit code 0. A case that needs a large
# array first makes it, then creates the file $ready; the 200 ms count from there, so
# the signal reaches the operation itself. Usage: long_ops.sh PROGRAM
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-long.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# A source of 400,000 lines full of defined names keeps the tokenizer busy.
awk 'BEGIN { for (i = 0; i < 2000; i++) printf "#define NAME%d (%d + 1)\n", i, i;
             for (i = 0; i < 400000; i++) printf "x%d = NAME%d * 2 + \"lit\" \"eral\";\n", i % 50, i % 2000 }' \
  >"$work/tokens.vek"

# Machine code that prints a 64 KiB text through the DOS service in an endless loop
# (32-bit flat code: the text's address comes in EBX).
cat >"$work/services.vek" <<'END'
main() {
  t = "x";
  for (i = 0; i < 16; i++) strcat(t, t);
  asm("\x89\xDA\xB4\x09\xCD\x21\xEB\xFA", 0, pointer(t));
}
END

# Defined names that double at every level: the preprocessor makes 2^24 replacements.
awk 'BEGIN { print "#define A0 1"; for (i = 1; i <= 24; i++) printf "#define A%d A%d + A%d\n", i, i - 1, i - 1;
             print "x = A24;" }' >"$work/doubling.vek"

# A structure nested 80,000 deep (5,000 in a sanitizer build, whose frames are larger
# than the machine stack allows so deep a recursion), copied and compared over and over
# once it is built (the script marks that moment itself: the building is not measured).
depth=80000
if ldd "$program" 2>/dev/null | grep -q libasan; then depth=5000; fi
cat >"$work/deep.vek" <<END
mk(s, d) { if (d == 0) { s.v = 1; return; } mk(s.n, d - 1); }
main() {
  mk(root, $depth);
  fclose(fopen("$work/ready", "w"));
  for (i = 0; i < 100000; i++) { c = root; e = c == root; }
}
END

# One statement of two million operands, and an initializer of as many sums, compiled
# at the first call of their functions, after the script marks that moment (the walker,
# which compiles nothing, has a long loop after them to stop).
loop='for (i = 0; i < 1000000000; i++) ;'
awk -v ready="$work/ready" -v loop="$loop" 'BEGIN {
  printf "main() { fclose(fopen(\"%s\", \"w\")); sum(); %s }\nsum() { x = 1", ready, loop;
  for (i = 0; i < 2000000; i++) { printf " + 1"; if (i % 100 == 0) printf "\n" }
  print "; }" }' >"$work/sum.vek"
awk -v ready="$work/ready" -v loop="$loop" 'BEGIN {
  printf "main() { fclose(fopen(\"%s\", \"w\")); init(); %s }\ninit() { a = {1", ready, loop;
  for (i = 0; i < 2000000; i++) { printf ", %d + 1", i % 100; if (i % 100 == 0) printf "\n" }
  print "}; }" }' >"$work/initializer.vek"

# Millions of structures, in a global array and in one of main's locals, that the end of
# the stopped run would otherwise take apart one by one (a tenth as many in a sanitizer
# build, which makes them much more slowly).
structures=3000000
if ldd "$program" 2>/dev/null | grep -q libasan; then structures=300000; fi
cat >"$work/structures.vek" <<END
g[0].v = 0;
main() {
  for (i = 0; i < $structures; i++) { s[i].v = i; s[i].w = 2; }
  for (i = 0; i < $structures / 3; i++) { g[i].v = i; g[i].w = 2; }
  fclose(fopen("$work/ready", "w"));
  for (i = 0; i < 1000000000; i++) ;
}
END

now() { date +%s%N; }

# A sanitizer build reserves terabytes of shadow memory at start, which an address-space
# limit refuses; there the memory limit alone bounds the cases.
address_limit=6000000
# It also poisons and quarantines every block it frees, so ending a case that made
# gigabytes takes it seconds: there a case may end within five.
limit_ms=1000
if ldd "$program" 2>/dev/null | grep -q libasan; then address_limit=unlimited limit_ms=5000; fi

ready=$work/ready
mark="fclose(fopen(\"$ready\", \"w\"));"

status=0
run_case() {  # name signal script-or-file [setup | marked]
  name=$1 signal=$2 script=$3 setup=${4:-}
  rm -f "$ready"
  # setup "marked": the script file writes the mark itself.
  [ -n "$setup" ] && [ "$setup" != marked ] && script="$setup $mark $script"
  # The program's standard output passes through tail, so a case may write gigabytes.
  (
    ulimit -v "$address_limit"
    VEK_MEMORY_LIMIT=3000000000 "$program" "$script" 2>"$work/err" </dev/null &
    echo $! >"$work/pid"
    wait $!
    echo $? >"$work/code"
  ) | tail -c 4 >"$work/out" &
  pipeline=$!
  if [ -n "$setup" ]; then
    waited=0
    while [ ! -e "$ready" ] && [ $waited -lt 600 ] && kill -0 "$pipeline" 2>/dev/null; do
      sleep 0.05; waited=$((waited + 1))
    done
  fi
  sleep 0.2
  started=$(now)
  kill -"$signal" "$(cat "$work/pid")" 2>/dev/null
  wait "$pipeline"
  took=$((($(now) - started) / 1000000))
  code=$(cat "$work/code")
  printf '\n^C\n' >"$work/expected"
  problems=
  if ! cmp -s "$work/expected" "$work/out"; then
    problems="$problems$name $signal: standard output ends differently: $(od -c "$work/out" | head -3)
"
  fi
  if [ -s "$work/err" ]; then
    problems="$problems$name $signal: unexpected standard error: $(head -c 600 "$work/err" | cat -v)
"
  fi
  if [ "$code" != 0 ]; then
    problems="$problems$name $signal: exit code $code, expected 0
"
  fi
  if [ "$took" -gt "$limit_ms" ]; then
    problems="$problems$name $signal: ended $took ms after the signal
"
  fi
  [ -z "$problems" ] && return
  # A machine busy with other work can delay a start (a signal before the program has
  # set its handlers) or the exit itself (giving back gigabytes): a case gets one more
  # try, and only a second failure counts.
  if [ -z "$retrying" ]; then
    retrying=1
    run_case "$@"
    retrying=
    return
  fi
  printf '%s' "$problems"
  status=1
}
retrying=

for signal in INT TERM; do
  run_case sprintf-precision $signal 'n = sprintf(b, "%.2000000000f", 1.0);'
  run_case sprintf-width $signal 'n = sprintf(b, "%2000000000d", 1);'
  run_case rsprintf-width $signal 's = rsprintf("%-2000000000c", 65);'
  run_case printf-width $signal 'printf("%2000000000d", 1);'
  run_case fprintf-precision $signal 'fprintf(stdout, "%.2000000000e", 1.5);'
  run_case fscanf-width $signal 'f = fopen("/dev/zero", "r"); fscanf(f, "%*2000000000c");'
  run_case strstr $signal 'memset(t, 97, 20000000); memset(p, 97, 100000); p[100000] = 98; strstr(t, p);'
  run_case tokenizing $signal "$work/tokens.vek"
  case $(basename "$program") in vndos32*) run_case machine-services $signal "$work/services.vek" ;; esac
  run_case defines $signal "$work/doubling.vek"
  run_case structure-copy $signal "$work/deep.vek" marked
  run_case structures-freed $signal "$work/structures.vek" marked
  run_case compile-sum $signal "$work/sum.vek" marked
  run_case compile-initializer $signal "$work/initializer.vek" marked
  run_case index-up $signal 'a[0] = 1; a[700000000] = 1;'
  # A large array with no type yet is given one by its first element, then the long
  # loop runs that the signal stops.
  run_case first-number $signal "a[0] = 1; $loop" 'n = DataType(a[600000000]);'
  run_case first-structure $signal "a[0].x = 1; $loop" 'n = DataType(a[20000000]);'
  run_case first-sub-array $signal "a[0][0] = 1; $loop" 'n = DataType(a[5000000]);'
  run_case index-down $signal 'a[0] = 1; a[-700000000] = 1;'
  # String and memory functions over a gigabyte (a fresh destination is made first).
  run_case memset $signal 'memset(t, 97, 2000000000);'
  gig='memset(t, 97, 1000000000); t[999999999] = 0;'
  run_case strcpy $signal 'strcpy(u, t);' "$gig"
  run_case stricmp $signal 'n = stricmp(t, t);' "$gig"
  run_case memicmp $signal 'n = memicmp(t, t, 1000000000);' "$gig"
  run_case strupr $signal 'strupr(t);' "$gig"
  run_case strspn $signal 'n = strspn(t, "a");' "$gig"
  run_case strrchr $signal 'n = strrchr(t, 98);' "$gig"
  run_case strtok $signal 'n = strtok(t, "b");' "$gig"
  # Text of a gigabyte formatted, written and scanned.
  run_case printf-string $signal 'printf("%s", t);' "$gig"
  run_case sprintf-string $signal 'n = sprintf(u, "%s", t);' "$gig"
  run_case fputs $signal 'fputs(t, stdout);' "$gig"
  run_case puts $signal 'puts(t);' "$gig"
  run_case sscanf-text $signal 'n = sscanf(t, "%s", u);' "$gig"
  # BLOb conversions of a gigabyte field, both ways.
  run_case BLObPut $signal 'BLObPut(b, t, 1000000000);' "$gig"
  run_case BLObGet $signal 'r = BLObGet(b, 0, 1000000000);' 'BLObSize(b, 1000000000);'
  run_case fread $signal 'f = fopen("/dev/zero", "r"); fread(b, 1000000000, f);'
  run_case fwrite $signal 'f = fopen("/dev/null", "w"); fwrite(t, 1000000000, f);' "$gig"
  # Sorting with a built-in as the compare function, which itself never polls.
  run_case qsort $signal 'qsort(a, "max");' 'for (i = 0; i < 3000000; i++) a[i] = i;'
  # A recursive directory scan of a large tree.
  if [ -d /usr/lib ]; then run_case Directory $signal 'd = Directory("/usr/*", 1);'; fi
done
exit $status
