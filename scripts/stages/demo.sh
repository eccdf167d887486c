#!/usr/bin/env bash
# The README's first command must keep working: run it as a user would.
set -euo pipefail
cd "$(dirname "$0")/../.."
timeout 600 bash scripts/demo.sh
