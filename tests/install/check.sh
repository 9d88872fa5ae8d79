#!/bin/bash
# check.sh - installs a configured build into a temporary prefix and checks what an
# outside user gets: the example host built against the package with find_package and
# with pkg-config (by the build's compiler and, when present, by clang), run; both
# manual pages rendered by man without warnings; and the Debian package holding the
# same files.
#
# Usage: tests/install/check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/vndos32 bin/vndos include/vek.h; do
  test -e "$prefix/$file" || { echo "not installed: $file" >&2; exit 1; }
done
test "$("$prefix/bin/vndos32" 'exit(7)'; echo $?)" = 7

cmake -S "$root/examples/embed" -B "$work/embed" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/embed" >/dev/null
# Outputs are taken whole before they are searched: grep -q leaves early, and the writer's
# broken pipe would fail the check under pipefail.
output=$("$work/embed/vek_embed_host")
grep -qx 'Hello, embedder! total=42' <<<"$output"

pcdir=$(dirname "$(find "$prefix" -name vek32.pc)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs --static vek32)
# shellcheck disable=SC2086
c++ -std=c++20 "$root/examples/embed/host.cpp" -o "$work/host-pc" $flags
"$work/host-pc" >/dev/null

# An embedder built with another compiler links the same installed library.
if command -v clang++ >/dev/null; then
  cmake -S "$root/examples/embed" -B "$work/embed-clang" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$work/embed-clang" >/dev/null
  output=$("$work/embed-clang/vek_embed_host")
  grep -qx 'Hello, embedder! total=42' <<<"$output"
  # shellcheck disable=SC2086
  clang++ -std=c++20 "$root/examples/embed/host.cpp" -o "$work/host-pc-clang" $flags
  "$work/host-pc-clang" >/dev/null
fi

for page in vndos32 vndos; do
  file=$(find "$prefix" -name "$page.1")
  warnings=$(man --warnings -l "$file" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "$page.1: $warnings" >&2
    exit 1
  fi
  page_text=$(MANWIDTH=80 man -l "$file" 2>/dev/null)
  grep -q '^EXIT STATUS' <<<"$page_text"
done

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/vek_*.deb | head -1)
dpkg-deb -x "$deb" "$work/deb"
(cd "$prefix" && find . -type f | sort) > "$work/installed"
(cd "$work/deb/usr" && find . -type f | sort) > "$work/packed"
diff "$work/installed" "$work/packed"
echo "install check passed"
