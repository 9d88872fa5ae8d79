#!/bin/sh
# spawn_break.sh - signals sent while spawn or system waits reach the child once (the
# interpreter runs without a terminal, as the leader of a process group of its own):
# - a break (SIGINT) sent to the interpreter alone reaches the child; the script is not
#   stopped and sees the child's status, 128 + 2;
# - a break sent to the interpreter's whole process group reaches the child once, not
#   once from the group and once more passed on by the interpreter;
# - a termination request (SIGTERM) reaches the child at once, and the script stops as
#   it stops on one at any other time (the break shown, exit code 0, no further output).
# Usage: spawn_break.sh PROGRAM
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-spawn-break.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# A child that counts the breaks it gets for two seconds.
cat >"$work/count.pl" <<'PERL'
my $n = 0;
$SIG{INT} = sub { $n++ };
open(my $f, '>', 'started') or die;
close $f;
select(undef, undef, undef, 0.1) for 1 .. 20;
print "breaks $n\n";
PERL

status=0
run_case() {  # name signal target(alone|group) code expected-output
  name=$1 signal=$2 target=$3 code=$4 expected=$5
  rm -f "$work/started"
  # The group case runs the interpreter as the leader of a process group of its own.
  (cd "$work" && exec perl -e 'setpgrp(0, 0); exec @ARGV or exit 127' "$program" "$code") \
    >"$work/out" 2>"$work/err" </dev/null &
  pid=$!
  i=0
  while [ ! -f "$work/started" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  sleep 0.2
  if [ "$target" = group ]; then kill -"$signal" -"$pid"; else kill -"$signal" "$pid"; fi
  start=$(date +%s)
  wait "$pid"
  result=$?
  elapsed=$(( $(date +%s) - start ))
  printf '%s\n' "$expected" >"$work/expected"
  if ! cmp -s "$work/expected" "$work/out"; then
    echo "$name: standard output differs:"; cat -v "$work/out"; status=1
  fi
  if [ -s "$work/err" ]; then echo "$name: unexpected standard error:"; cat -v "$work/err"; status=1; fi
  if [ "$result" -ne 0 ]; then echo "$name: exit code $result, expected 0"; status=1; fi
  if [ "$elapsed" -gt 10 ]; then echo "$name: the child was not interrupted ($elapsed s)"; status=1; fi
}

run_case spawn INT alone 'printf("status %d\n", spawn(P_WAIT, "sh", "-c", "touch started; exec sleep 30")); printf("after\n");' \
  "status 130
after"
run_case system INT alone 'printf("status %d\n", system("touch started; exec sleep 30")); printf("after\n");' "status 130
after"
run_case group INT group 'printf("status %d\n", spawn(P_WAIT, "perl", "count.pl")); printf("after\n");' "breaks 1
status 0
after"
run_case system-group INT group 'printf("status %d\n", system("exec perl count.pl")); printf("after\n");' "breaks 1
status 0
after"
run_case terminate TERM alone 'printf("status %d\n", spawn(P_WAIT, "sh", "-c", "touch started; exec sleep 30")); printf("after\n");' "
^C"
run_case terminate-group TERM group 'printf("status %d\n", system("touch started; exec sleep 30")); printf("after\n");' "
^C"
exit $status
