#!/bin/sh
# session_terminal.sh - a shell session on a real terminal: PROMPT "$p$g" from the
# environment, a script command with its arguments and output, typing over text when
# autoload.vek sets insert_mode to 0, a character filter that changes the line and has
# it drawn again, a command filter that empties a line, and EXIT.
# Usage: session_terminal.sh PROGRAM
here=$(cd "$(dirname "$0")" && pwd -P)
. "$here/lib/tmux.sh"
dir=$here/fixtures/session
tmux_start "$1" "$dir" 'PROMPT=$p$g'

tmux_wait "$dir>"
tmux_type "hello one two"
tmux_keys Enter
tmux_wait "hello:3 [one] [two]"

tmux_type abcdef
tmux_keys Left Left Left
tmux_type XY
tmux_wait "$dir>abcXYf"
tmux_type "#"
tmux_wait "$dir>new   "
tmux_absent "abcXYf"
tmux_type Z
tmux_wait "$dir>newZ"
tmux_keys Enter

tmux_type "hello skipped"
tmux_keys Enter
tmux_type "hello after"
tmux_keys Enter
tmux_wait "hello:2 [after]"
tmux_absent "[skipped]"

tmux_type EXIT
tmux_keys Enter
tmux_wait "[exit 0]"
tmux_wait "[terminal restored]"
exit $status
