#!/usr/bin/env bash
# The test command: installs what is missing, builds both targets and runs
# the whole suite. Exits non-zero on any failure.
#   scripts/test.sh            everything
#   scripts/test.sh linux      one stage (linux, asan, tsan, mingw, format, ...)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
source scripts/deps.sh
jobs=$(nproc)

stage() { printf '\n=== %s ===\n' "$*"; }

run_format() {
  stage "format"
  local files
  mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
  clang-format --dry-run -Werror "${files[@]}"
}

run_preset() {
  local preset=$1
  stage "$preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  stage "$preset: test"
  ctest --preset "$preset" -j "$jobs"
}

run_linux() { run_preset linux; }
run_asan() { run_preset linux-asan; }
run_tsan() { run_preset linux-tsan; }
run_mingw() {
  if [ -f cmake/mingw-i686.cmake ]; then
    # make the build's Wine prefix (reporting Windows NT 4.0) and start its
    # server before the tests, which then share it
    stage "mingw: Wine prefix"
    scripts/wine-run.sh "$root/build/mingw/wine" cmd /c exit
    run_preset mingw
  else
    stage "mingw: not configured yet"
  fi
}
run_extra() {
  # later stages (fuzzing, benchmark smoke, soak) hook in here
  local s
  for s in scripts/stages/*.sh; do
    [ -f "$s" ] || continue
    stage "$(basename "$s" .sh)"
    bash "$s"
  done
}

tolvar_install_missing
if [ $# -gt 0 ]; then
  for s in "$@"; do "run_$s"; done
else
  run_format
  run_linux
  run_asan
  run_mingw
  run_extra
fi
stage "all passed"
