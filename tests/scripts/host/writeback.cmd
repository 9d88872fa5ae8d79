out=$(mktemp "${TMPDIR:-/tmp}/vek-env.XXXXXX"); trap 'rm -f "$out"' EXIT
export VEK_GONE=bye
VEK_ENV_OUT="$out" @PROG@ 'putenv("VEK_QUOTES", "it'"'"'s \"both\" $HOME `x` \\ end\nsecond line"); putenv("VEK_GONE", NULL); putenv("VEK_NEW", "plain")' && . "$out"
printf '[%s]\n' "$VEK_QUOTES" "$VEK_NEW" "${VEK_GONE-unset}"
grep -c '^export VEK_NEW=' "$out"; grep '^unset' "$out"
# A name a POSIX shell cannot take is left out of the file.
env 'VEK-DASH=1' VEK_ENV_OUT="$out" @PROG@ 'exit(0)'; echo "dashed names written: $(grep -c DASH "$out")"
# A script that succeeds but leaves more than the parent's block holds.
VEK_PARENT_ENV_SIZE=64 VEK_ENV_OUT="$out" @PROG@ 'printf("ran\n")'; echo "exit code $? file size $(wc -c < "$out")"
VEK_PARENT_ENV_SIZE=0 @PROG@ 'exit(4)'; echo "no block: exit code $?"
