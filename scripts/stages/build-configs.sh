#!/usr/bin/env bash
# Test-command stage: every build type of both targets (Linux and the
# mingw Windows kit) builds with warnings as errors, the tests left out so
# the stage costs only the library, the tools and the examples. The suites
# run on the presets' builds; this catches what only an optimiser level
# shows (GCC's -Wrestrict at -O2 and above, -Wmaybe-uninitialized).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${CONFIGS_BUILD:-$root/build/configs}
jobs=$(nproc)
targets=(linux)
if command -v i686-w64-mingw32-g++-posix >/dev/null; then
  targets+=(mingw)
else
  echo "build-configs: no mingw compiler, the Windows builds are skipped (scripts/deps.sh installs it)"
fi
start=$SECONDS
for target in "${targets[@]}"; do
  toolchain=()
  [ "$target" = mingw ] && toolchain=(--toolchain "$root/cmake/mingw-i686.cmake")
  for config in Debug Release RelWithDebInfo MinSizeRel; do
    dir=$out/$target-$config
    echo "build-configs: $target $config"
    cmake -S "$root" -B "$dir" -G Ninja "${toolchain[@]}" -DCMAKE_BUILD_TYPE=$config -DTOLVAR_TESTS=OFF \
      -DTOLVAR_WERROR=ON >/dev/null
    if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
      grep -E -A20 'FAILED|error' "$dir/build.log" | head -60 >&2
      echo "build-configs: $target $config failed (the whole log: $dir/build.log)" >&2
      exit 1
    fi
  done
done
echo "build-configs: ${#targets[@]} targets x 4 build types passed in $((SECONDS - start)) s"
