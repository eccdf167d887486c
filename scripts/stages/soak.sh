#!/usr/bin/env bash
# Test-command stage: the soak table, bounded to about a minute.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/soak.sh "${SOAK_SECONDS:-60}"
