# A function of more locals than a 16-bit slot holds: the last ones are read, stepped,
# updated and compared like the first.
f=${TMPDIR:-/tmp}/vek-many-locals.$$.vek; awk 'BEGIN { print "main() {"; for (i = 0; i < 33000; i++) printf "v%d = %d;\n", i, i; print "w = v32999 + 1; v32990 += 5; v32991++; v32992 = v32993 * 2; s.m = 1; s.m = v32994;"; print "printf(\"%d %d %d %d %d %d\\n\", w, v32990, v32991, v32992, v32999 < v32998, s.m);"; print "}" }' > "$f"; @PROG@ "$f"; code=$?; rm -f "$f"; exit $code
