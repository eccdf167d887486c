#!/usr/bin/env bash
# Test-command stage: every fuzz target for 30 seconds, two at a time.
set -euo pipefail
cd "$(dirname "$0")/../.."
FUZZ_JOBS=${FUZZ_JOBS:-2} scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
