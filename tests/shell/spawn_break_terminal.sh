#!/bin/sh
# spawn_break_terminal.sh - Ctrl-C typed at the terminal while spawn waits reaches the
# child, which is in the terminal's foreground process group with the interpreter; the
# script is not stopped and sees the child's status, 128 + 2. The terminal is a tmux
# pane. Usage: spawn_break_terminal.sh PROGRAM
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-spawn-tty.XXXXXX") || exit 2
socket="$work/tmux"
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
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
exit $status
