# tmux.sh - drives the shell on a real terminal: a detached tmux session of its own
# (80x25, no status line) runs the program in a given directory, keys go in with
# send-keys, the screen comes back with capture-pane. Waiting always polls the screen
# with a time limit. After the program ends the pane shows whether the terminal modes
# were given back and the exit code, for 30 s; the program itself may run 60 s. So a
# test that is killed leaves nothing running for long.
#
# Use: . lib/tmux.sh; tmux_start PROGRAM DIRECTORY [NAME=VALUE...] (PROMPT is unset
# unless given); tmux_keys ...;
# tmux_wait TEXT; ... tmux_end. Failures are counted in $status.

status=0
tmux_work=$(mktemp -d "${TMPDIR:-/tmp}/vek-tmux.XXXXXX") || exit 2
trap 'tmux_end; rm -rf "$tmux_work"' EXIT
trap 'exit 1' INT TERM HUP PIPE
tmux_sessions=0

if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed"
  exit 1
fi

cat >"$tmux_work/tmux.conf" <<'CONF'
set -g status off
set -g history-limit 2000
CONF

tmux_start() {  # PROGRAM DIRECTORY [NAME=VALUE...]
  tmux_program=$1 tmux_dir=$2
  case $tmux_program in /*) ;; *) tmux_program=$(pwd)/$tmux_program ;; esac
  shift 2
  assignments=
  for assignment in "$@"; do
    assignments="$assignments '$(printf '%s' "$assignment" | sed "s/'/'\\\\''/g")'"
  done
  cat >"$tmux_work/run.sh" <<RUN
cd '$tmux_dir' || exit 2
# Ctrl-C reaches this shell too; a handler (not an ignore, which the program would
# inherit) keeps it alive to report.
trap 'echo "[break seen]" >/dev/null' INT
saved=\$(stty -g)
env -u PROMPT $assignments timeout --foreground -s KILL 60 sh -c 'echo \$\$ >"\$0"; exec "\$1"' '$tmux_work/pid' '$tmux_program'
code=\$?
if [ "\$(stty -g)" = "\$saved" ]; then echo "[terminal restored]"; else echo "[terminal modes changed]"; fi
echo "[exit \$code]"
exec sleep 30
RUN
  rm -f "$tmux_work/pid"
  [ $tmux_sessions -gt 0 ] && tmux_end
  tmux_sessions=$((tmux_sessions + 1))
  tmux_socket=$tmux_work/socket$tmux_sessions
  if ! tmux -S "$tmux_socket" -f "$tmux_work/tmux.conf" new-session -d -x 80 -y 25 "sh '$tmux_work/run.sh'"; then
    echo "tmux did not start"
    exit 1
  fi
}

tmux_keys() { tmux -S "$tmux_socket" send-keys "$@"; }
tmux_type() { tmux -S "$tmux_socket" send-keys -l "$1"; }

# The screen, wrapped lines joined. A session that is gone ends the test at once.
tmux_screen() {
  if ! tmux -S "$tmux_socket" capture-pane -p -J 2>/dev/null; then
    echo "the tmux session has ended"
    exit 1
  fi
}

# Waits until TEXT is on the screen (at most 10 s, or until the program has ended and
# the pane shows its end); a failure shows the screen.
tmux_wait() {
  tries=0
  while [ $tries -lt 200 ]; do
    if tmux_screen | grep -qF -- "$1"; then return 0; fi
    # Once the program has ended, nothing more will come.
    if [ $tries -lt 190 ] && tmux_screen | grep -q '^\[exit '; then tries=190; fi
    tries=$((tries + 1))
    sleep 0.05
  done
  echo "timed out waiting for: $1"
  echo "--- screen:"
  tmux_screen
  echo "---"
  status=1
  return 1
}

# Fails when TEXT is on the screen.
tmux_absent() {
  if tmux_screen | grep -qF -- "$1"; then
    echo "unexpected on the screen: $1"
    tmux_screen
    status=1
  fi
}

tmux_pid() {
  tries=0
  while [ ! -s "$tmux_work/pid" ] && [ $tries -lt 200 ]; do tries=$((tries + 1)); sleep 0.05; done
  cat "$tmux_work/pid"
}

tmux_end() {
  [ -n "${tmux_socket:-}" ] && tmux -S "$tmux_socket" kill-server 2>/dev/null
  return 0
}
