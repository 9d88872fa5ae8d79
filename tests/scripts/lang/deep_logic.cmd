# Nests of && and ?: two thousand deep, one level a line: the compiler finds where each
# level leaves the position once, so they compile and run at once (asked afresh at every
# level, the nest of && took seconds to compile).
f=${TMPDIR:-/tmp}/vek-deep-logic.$$.vek; awk 'BEGIN { d = 2000; print "main() {"; printf "x = "; for (i = 0; i < d; i++) print "(1 &&"; printf "1"; for (i = 0; i < d; i++) printf ")"; print ";"; printf "y = "; for (i = 0; i < d; i++) print "(0 ? 2 :"; printf "3"; for (i = 0; i < d; i++) printf ")"; print ";"; print "printf(\"%d %d\\n\", x, y);"; print "}" }' > "$f"; timeout 10 @PROG@ "$f"; code=$?; rm -f "$f"; exit $code
