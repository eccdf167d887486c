#!/usr/bin/env bash
# Test-command stage: the server tests that run threads (the multithreaded
# mode, the loop and its interrupt socket), built with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset linux-tsan >/dev/null
cmake --build --preset linux-tsan --target test_server -j "$(nproc)"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
build/linux-tsan/tests/test_server --gtest_filter="${TSAN_FILTER:-Multithreaded.*:Loop.*:Interrupt.*}"
