#!/usr/bin/env bash
# Compares what the compiler writes for golden/golden.x with the files kept
# in golden/. After a deliberate change of the output:
#   golden.sh PATH/TO/tolvar-rpcgen --update
set -euo pipefail
rpcgen=$1
here=$(cd "$(dirname "$0")/golden" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/golden.x" "$work/"
(cd "$work" && "$rpcgen" golden.x)
status=0
for f in golden.h golden_xdr.c golden_clnt.c golden_svc.c; do
  if [ "${2:-}" = --update ]; then
    cp "$work/$f" "$here/$f"
  elif ! diff -u "$here/$f" "$work/$f"; then
    status=1
  fi
done
[ $status = 0 ] || echo "the output changed; if that was meant: golden.sh $rpcgen --update"
exit $status
