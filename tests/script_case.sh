# script_case.sh - how one script test is run, sourced by run_golden.sh and run_tiers.sh
# so that both runners give a test the same input, variables and command line.

# run_script_case PROGRAM NAME STDOUT STDERR: runs test NAME of the current directory
# (NAME.in as input, NAME.env's variables, NAME.cmd or NAME.vek with NAME.args) with its
# output in STDOUT and STDERR; returns the program's exit code. The variables are
# exported into the calling shell.
run_script_case() {
  local program=$1 name=$2 out=$3 err=$4 input=/dev/null line command_line quoted_program
  [ -f "$name.in" ] && input=$name.in
  if [ -f "$name.env" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
      case $line in
        ''|'#'*) ;;
        *=*) export "${line%%=*}=${line#*=}" ;;
      esac
    done <"$name.env"
  fi
  if [ -f "$name.cmd" ]; then
    quoted_program="'$(printf '%s' "$program" | sed "s/'/'\\\\''/g")'"
    command_line=$(cat "$name.cmd")
    command_line=${command_line//@PROG@/$quoted_program}
    sh -c "$command_line" >"$out" 2>"$err" <"$input"
  else
    local args=()
    if [ -f "$name.args" ]; then
      eval "args=($(cat "$name.args"))"
    fi
    "$program" "$name.vek" "${args[@]}" >"$out" 2>"$err" <"$input"
  fi
}

# mask_script_dir DIR FILE: FILE with every DIR written as @DIR@. The path contains no
# line feed, so a line-wise byte substitution covers every use.
mask_script_dir() {
  VEK_DIR=$1 perl -pe 's/\Q$ENV{VEK_DIR}\E/\@DIR\@/g' "$2"
}
