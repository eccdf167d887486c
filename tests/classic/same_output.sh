#!/usr/bin/env bash
# same_output.sh REFERENCE CANDIDATE [ARGS...]: runs both programs with the
# same arguments (each bounded in time); both must exit 0 and print the same
# result lines (those that begin with "= "). Shows the difference otherwise.
set -u
reference=$1 candidate=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
timeout 60 "$reference" "$@" >"$work/reference.out" 2>&1 || { echo "reference failed: $reference"; status=1; }
timeout 60 "$candidate" "$@" >"$work/candidate.out" 2>&1 || { echo "candidate failed: $candidate"; status=1; }
grep '^= ' "$work/reference.out" >"$work/reference.lines"
grep '^= ' "$work/candidate.out" >"$work/candidate.lines"
if ! diff -u "$work/reference.lines" "$work/candidate.lines"; then
  echo "the two builds differ"
  status=1
fi
[ "$status" = 0 ] && echo "same $(wc -l <"$work/reference.lines") lines" || { cat "$work/reference.out" "$work/candidate.out"; }
exit "$status"
