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
  printf("status %d\n", spawn(P_WAIT, "sleep", "30"));
  printf("after\n");
}
VEK
tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 25 \
  "exec '$program' '$work/t.vek' >'$work/out' 2>'$work/err'" || exit 2
tmux -S "$socket" set-option -t 0 remain-on-exit on >/dev/null
sleep 1
tmux -S "$socket" send-keys -t 0 C-c
i=0
while [ "$(tmux -S "$socket" display-message -p -t 0 '#{pane_dead}')" != 1 ] && [ $i -lt 50 ]; do
  sleep 0.1
  i=$((i + 1))
done
status=0
code=$(tmux -S "$socket" display-message -p -t 0 '#{pane_dead_status}')
printf 'status 130\nafter\n' >"$work/expected"
if ! cmp -s "$work/expected" "$work/out"; then echo "standard output differs:"; cat "$work/out"; status=1; fi
if [ -s "$work/err" ]; then echo "unexpected standard error:"; cat -v "$work/err"; status=1; fi
if [ "$code" != 0 ]; then echo "exit code '$code', expected 0 (the child was not interrupted in time?)"; status=1; fi
exit $status
