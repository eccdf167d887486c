#!/usr/bin/env bash
# The benchmark harness keeps working: every workload runs for a moment.
# Figures are not judged here.
set -euo pipefail
cd "$(dirname "$0")/../.."
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! timeout 240 scripts/bench.sh --smoke >"$log" 2>&1; then
  tail -40 "$log"
  echo "benchmark smoke pass failed"
  exit 1
fi
echo "benchmark smoke pass: every workload ran"
