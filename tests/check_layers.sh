#!/bin/sh
# check_layers.sh - the include rules that keep the layers apart (docs/architecture.md):
# host -> library -> machine -> engine -> platform, with vek.h as the one header the
# host and embedding programs have of the engine, and the operating system's headers
# in platform/ alone.
#
# Usage: check_layers.sh SOURCE_ROOT. Prints every include that breaks a rule and fails
# when there is one.
root=${1:?usage: check_layers.sh SOURCE_ROOT}
cd "$root" || exit 2
status=0

# check DIR QUOTED ANGLED: every "..." include of a file in DIR must match the extended
# regular expression QUOTED, every <...> include must match ANGLED.
check() {
  for file in "$1"/*.cpp "$1"/*.h; do
    [ -f "$file" ] && printf '%s\n' "$file"
  done | xargs grep -Hn '^[[:space:]]*#[[:space:]]*include' /dev/null |
    awk -v quoted="$2" -v angled="$3" '{
      name = $0
      sub(/^[^#]*#[[:space:]]*include[[:space:]]*/, "", name)
      match(name, /^["<][^">]*[">]/)
      name = substr(name, RSTART, RLENGTH)
      pattern = substr(name, 1, 1) == "<" ? angled : quoted
      if (name == "" || name !~ pattern) print
    }'
}

# A C++ standard header: a plain name without an extension; or the compiler's own
# sanitizer interface.
std='^<[a-z_]+>$|^<sanitizer/[a-z_]+\.h>$'
report=$(
  check include '^$' "$std"
  check examples/embed '^"vek\.h"$' "$std"
  check host '^"(vek\.h|host/[a-z_]+\.h|platform/[a-z_]+\.h)"$' "$std"
  check library '^"(vek\.h|library/[a-z_]+\.h|machine/machine\.h|engine/[a-z_]+\.h|platform/[a-z_]+\.h)"$' "$std"
  check machine '^"(vek\.h|machine/[a-z_]+\.h|engine/[a-z_]+\.h|platform/[a-z_]+\.h)"$' "$std|^<unicorn/unicorn\.h>$"
  check engine '^"(vek\.h|engine/[a-z_]+\.h|platform/[a-z_]+\.h)"$' "$std"
  check platform '^"platform/[a-z_]+\.h"$' '.'
)
if [ -n "$report" ]; then
  echo "includes that cross the layers (see docs/architecture.md):"
  printf '%s\n' "$report"
  status=1
fi
exit $status
