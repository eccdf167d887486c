#!/usr/bin/env bash
# classic_errors, built against libtirpc and against Tolvar's classic folder,
# inside the namespace runner (its rpcbind): both must print the same result
# lines on the standard output and the same text on the standard error.
#   classic_errors.sh BUILD_DIR
# Exits 0 when they agree, 1 otherwise, 77 when not in the namespace runner.
set -u
bin=$1
[ "${TOLVAR_INTEROP:-}" = 1 ] || { echo "classic_errors.sh runs inside tests/interop/run-in-netns.sh"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for side in tirpc tolvar; do
  program=$bin/classic_errors
  [ $side = tirpc ] && program=$bin/classic_errors_tirpc
  timeout 60 "$program" >"$work/$side.out" 2>"$work/$side.err" || { echo "$side build failed"; status=1; }
  grep '^= ' "$work/$side.out" >"$work/$side.lines"
done
diff -u "$work/tirpc.lines" "$work/tolvar.lines" || { echo "the standard outputs differ"; status=1; }
diff -u "$work/tirpc.err" "$work/tolvar.err" || { echo "the standard errors differ"; status=1; }
grep -q "ended by the call's time-out: yes" "$work/tolvar.lines" || { echo "the UDP call did not end with its own time-out"; status=1; }
cat "$work/tolvar.out" "$work/tolvar.err"
[ $status = 0 ] && echo "same $(wc -l <"$work/tolvar.lines") lines and the same standard error"
exit $status
