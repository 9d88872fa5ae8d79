#!/bin/sh
# spawn_break_terminal.sh - a child that spawn waits for while the interpreter runs in
# the foreground of a terminal is part of the interpreter's job: Ctrl-C typed there
# reaches the child, and the script is not stopped and sees the child's status,
# 128 + 2; the child reads the terminal; Ctrl-Z suspends the job, and continuing it
# continues the child. A child of an interpreter started in the background reads the
# terminal once the job is brought to the foreground. What the interpreter's output is
# piped into (a pager) keeps the terminal while a child runs. The terminal is a tmux pane.
# Usage: spawn_break_terminal.sh PROGRAM
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-spawn-tty.XXXXXX") || exit 2
socket="$work/tmux"
trap 'for s in "$socket" "$socket.2" "$socket.3" "$socket.4"; do tmux -S "$s" kill-server 2>/dev/null; done; rm -rf "$work"' EXIT
cat >"$work/t.vek" <<'VEK'
main() {
  printf("status %d\n", spawn(P_WAIT, "sh", "-c", "touch started; exec sleep 30"));
  printf("after\n");
}
VEK
# The wrapping shell ignores the break, so that it lives to record the exit code; the
# interpreter installs its own handlers, and the child must get the default again.
tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 25 -c "$work" \
  "trap '' INT; '$program' '$work/t.vek' >'$work/out' 2>'$work/err'; echo \$? >'$work/code.new'; mv '$work/code.new' '$work/code'" || exit 2
i=0
while [ ! -f "$work/started" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
sleep 0.2
tmux -S "$socket" send-keys -t 0 C-c
i=0
# The code file appears whole (it is renamed into place), and a busy machine may take a
# while to deliver the break and end the child.
while [ ! -f "$work/code" ] && [ $i -lt 200 ]; do
  sleep 0.1
  i=$((i + 1))
done
status=0
code=$(cat "$work/code" 2>/dev/null)
printf 'status 130\nafter\n' >"$work/expected"
if ! cmp -s "$work/expected" "$work/out"; then echo "standard output differs:"; cat "$work/out"; status=1; fi
if [ -s "$work/err" ]; then echo "unexpected standard error:"; cat -v "$work/err"; status=1; fi
if [ "$code" != 0 ]; then echo "exit code '$code', expected 0 (the child was not interrupted in time?)"; status=1; fi

# A shell with job control runs the interpreter as its job: a line typed reaches the
# first child, Ctrl-Z suspends the job (the shell sees 128 + SIGTSTP), fg continues it,
# and the second child gets Ctrl-C.
cat >"$work/job.vek" <<'VEK'
main() {
  printf("status %d\n", spawn(P_WAIT, "sh", "-c", "touch reading; read line; echo got $line"));
  printf("status %d\n", spawn(P_WAIT, "sh", "-c", "touch sleeping; exec sleep 30"));
  printf("after\n");
}
VEK
tmux -S "$socket.2" -f /dev/null new-session -d -x 80 -y 25 -c "$work" \
  "sh -c 'set -m; \"\$0\" job.vek >job.out 2>job.err; echo \$? >suspended; fg; echo \$? >job.code.new; mv job.code.new job.code' '$program'" || exit 2
wait_for() {  # FILE
  i=0
  while [ ! -f "$work/$1" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
}
wait_for reading
sleep 0.2
tmux -S "$socket.2" send-keys hello Enter
wait_for sleeping
sleep 0.2
tmux -S "$socket.2" send-keys C-z
wait_for suspended
sleep 0.5
tmux -S "$socket.2" send-keys C-c
wait_for job.code
printf 'got hello\nstatus 0\nstatus 130\nafter\n' >"$work/job.expected"
if ! cmp -s "$work/job.expected" "$work/job.out"; then echo "job: standard output differs:"; cat "$work/job.out"; status=1; fi
if [ -s "$work/job.err" ]; then echo "job: unexpected standard error:"; cat -v "$work/job.err"; status=1; fi
suspended=$(cat "$work/suspended" 2>/dev/null)
if [ "$suspended" != $((128 + $(perl -MPOSIX -e "print SIGTSTP"))) ]; then echo "job: Ctrl-Z gave '$suspended', expected 128 + SIGTSTP"; status=1; fi
code=$(cat "$work/job.code" 2>/dev/null)
if [ "$code" != 0 ]; then echo "job: exit code '$code', expected 0"; status=1; fi

# Started in the background, the child's read of the terminal suspends the job until fg.
cat >"$work/later.vek" <<'VEK'
main() {
  printf("status %d\n", spawn(P_WAIT, "sh", "-c", "read line; echo got $line"));
}
VEK
tmux -S "$socket.3" -f /dev/null new-session -d -x 80 -y 25 -c "$work" \
  "sh -c 'set -m; \"\$0\" later.vek >later.out 2>later.err & sleep 1; touch foreground; fg; echo \$? >later.code.new; mv later.code.new later.code' '$program'" || exit 2
wait_for foreground
sleep 0.5
tmux -S "$socket.3" send-keys hello Enter
wait_for later.code
printf 'got hello\nstatus 0\n' >"$work/later.expected"
if ! cmp -s "$work/later.expected" "$work/later.out"; then echo "later: standard output differs:"; cat "$work/later.out"; status=1; fi
if [ -s "$work/later.err" ]; then echo "later: unexpected standard error:"; cat -v "$work/later.err"; status=1; fi
code=$(cat "$work/later.code" 2>/dev/null)
if [ "$code" != 0 ]; then echo "later: exit code '$code', expected 0"; status=1; fi

# A reader of the terminal at the end of the pipe reads it while the child sleeps.
cat >"$work/piped.vek" <<'VEK'
main() { printf("status %d\n", spawn(P_WAIT, "sh", "-c", "touch napping; sleep 3")); }
VEK
tmux -S "$socket.4" -f /dev/null new-session -d -x 80 -y 25 -c "$work" \
  "sh -c 'set -m; \"\$0\" piped.vek | { read line </dev/tty; echo \"read \$line\"; cat; } >piped.out' '$program'" || exit 2
wait_for napping
sleep 0.3
tmux -S "$socket.4" send-keys hello Enter
i=0
while ! grep -q status "$work/piped.out" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
printf 'read hello\nstatus 0\n' >"$work/piped.expected"
if ! cmp -s "$work/piped.expected" "$work/piped.out"; then echo "piped: output differs:"; cat "$work/piped.out"; status=1; fi
exit $status
