#!/bin/sh
# machine_terminal.sh - video memory appears on the terminal at its row and column with
# its colours; getch reads an arrow key as 0 and its scan code with kbhit 1 between;
# getche echoes; the screen size follows the window; the break key ends endless
# machine code; the terminal gets its modes back after an error and after a
# termination request while a key is awaited. Usage: machine_terminal.sh PROGRAM
here=$(cd "$(dirname "$0")" && pwd -P)
. "$here/lib/tmux.sh"
dir=$here/fixtures/machine

run() {  # SCRIPT: a command that runs the program on a script of the fixtures
  printf '#!/bin/sh\nexec %s %s\n' "'$1'" "'$dir/$2'" >"$tmux_work/$2.sh"
  chmod +x "$tmux_work/$2.sh"
  tmux_start "$tmux_work/$2.sh" "$dir"
}

run "$1" video.vek
tmux_wait "size 80 25, ready"
line=$(tmux -S "$tmux_socket" capture-pane -p -S 2 -E 2)
if [ "$line" != "     Hi" ]; then echo "row 2 shows '$line', expected '     Hi'"; status=1; fi
# Colours: SGR sequences for yellow (93) on blue (44), then bright white (97) on red (41).
coloured=$(tmux -S "$tmux_socket" capture-pane -p -e -S 2 -E 2 | od -An -c | tr -d ' \n')
case $coloured in
  *93*44*H*97*41*i*|*44*93*H*41*97*i*) ;;
  *) echo "row 2 lacks its colours: $coloured"; status=1 ;;
esac
tmux_keys Up
tmux_wait "keys 0 1 72"
tmux -S "$tmux_socket" resize-window -x 100 -y 30
tmux_type x
tmux_wait "echo: x"
tmux_wait "now 100 30"
tmux_wait "1403: Could not locate function"
tmux_wait "[exit 255]"
tmux_wait "[terminal restored]"

run "$1" loop.vek
tmux_wait "looping"
sleep 0.3
tmux_keys C-c
tmux_wait "[exit 0]"
tmux_absent "not reached"

run "$1" wait.vek
tmux_wait "waiting for a key"
kill -TERM "$(tmux_pid)"
tmux_wait "[terminal restored]"
exit $status
