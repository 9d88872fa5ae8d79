#!/bin/sh
# restore_terminal.sh - the terminal gets its modes back however the shell ends: a
# script command that fails, a termination request (SIGTERM) and a hang-up (SIGHUP)
# while a line is being edited. Each ends with exit code 0.
# Usage: restore_terminal.sh PROGRAM
here=$(cd "$(dirname "$0")" && pwd -P)
. "$here/lib/tmux.sh"
dir=$here/fixtures/restore

tmux_start "$1" "$dir"
tmux_wait "[Varnelo  $dir]: "
tmux_type fail
tmux_keys Enter
tmux_wait "1403: Could not locate function"
tmux_wait "[exit 0]"
tmux_wait "[terminal restored]"

for signal in TERM HUP; do
  tmux_start "$1" "$dir"
  tmux_wait "[Varnelo  $dir]: "
  tmux_type "half a line"
  tmux_wait "]: half a line"
  kill -$signal "$(tmux_pid)"
  tmux_wait "[exit 0]"
  tmux_wait "[terminal restored]"
done
exit $status
