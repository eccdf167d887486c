#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each of them
# for SECONDS (default 30), FUZZ_JOBS at a time (default 2). The seed corpora
# in fuzz/corpus/ are replayed first, so every input kept there is a
# regression test. Fails on any crash, leak, time-out or sanitizer report;
# the input that caused it is left in build/fuzz/artifacts/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-30}
shift || true
jobs=${FUZZ_JOBS:-2}
build=$root/build/fuzz

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVAR_FUZZ=ON \
  -DTOLVAR_TESTS=OFF -DTOLVAR_SANITIZE=address,undefined -DTOLVAR_WERROR=ON >/dev/null
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cd fuzz && ls ./*_fuzzer.cpp | sed 's|^\./||; s|\.cpp$||')
fi
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)"

mkdir -p "$build/artifacts" "$build/logs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_one() {
  local target=$1 work=$build/corpus/$1 log=$build/logs/$1.log
  mkdir -p "$work"
  # new inputs go to the build's corpus; the kept seeds are only read
  if "$build/fuzz/$target" "$work" "$root/fuzz/corpus/$target" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
    >"$log" 2>&1; then
    printf '%-24s ok   %s\n' "$target" "$(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" |
      awk '{print $2 " runs"}')"
  else
    printf '%-24s FAILED (log %s)\n' "$target" "$log"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20 | sed 's/^/    /'
    return 1
  fi
}

failed=0
pids=()
for target in "${targets[@]}"; do
  run_one "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" = 0 ] || { echo "fuzz: failures above"; exit 1; }
echo "fuzz: all targets clean for ${seconds}s each"
