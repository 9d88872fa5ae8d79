#!/bin/sh
# edit_terminal.sh - the line editor on a real terminal: the prompt with the current
# directory, Left, Right, Delete, Backspace and Enter, a line that wraps past the
# window width, a window resized while a line is edited, Ctrl-C, and EXIT with the
# terminal given back. Usage: edit_terminal.sh PROGRAM
here=$(cd "$(dirname "$0")" && pwd -P)
. "$here/lib/tmux.sh"
dir=$here/fixtures/edit
tmux_start "$1" "$dir"

tmux_wait "[Varnelo  $dir]: "
tmux_type abcd
tmux_keys Left Left DC BSpace
tmux_type X
tmux_keys Right
tmux_type e
tmux_wait "]: aXde"
tmux_keys Enter
tmux_wait "<aXde>"

# 100 characters wrap past the 80 columns; 30 to the left, an insertion there, and
# the end of the line is drawn again on the next row.
long=$(printf '%050d' 0 | tr 0 a)$(printf '%050d' 0 | tr 0 b)
tmux_type "$long"
tmux_wait "]: $long"
i=0
while [ $i -lt 30 ]; do tmux_keys Left; i=$((i + 1)); done
tmux_type Z
wrapped=$(printf '%050d' 0 | tr 0 a)$(printf '%020d' 0 | tr 0 b)Z$(printf '%030d' 0 | tr 0 b)
tmux_wait "]: $wrapped"
tmux_keys BSpace End
tmux_keys Enter
tmux_wait "<$long>"

# Ctrl-C empties the line being edited.
tmux_type junk
tmux_wait "]: junk"
tmux_keys C-c
tmux_wait "^C"
tmux_type ok
tmux_keys Enter
tmux_wait "<ok>"
tmux_absent "<junkok>"

# The window narrows while a line is edited; editing goes on in the new width.
tmux_type abcdef
tmux_wait "]: abcdef"
tmux -S "$tmux_socket" resize-window -x 40
tmux_type gh
tmux_wait "abcdefgh"
tmux_keys Left DC
tmux_keys Enter
tmux_wait "<abcdefg>"

tmux_type " eXiT "
tmux_keys Enter
tmux_wait "[exit 0]"
tmux_wait "[terminal restored]"
exit $status
