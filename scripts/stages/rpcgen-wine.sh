#!/usr/bin/env bash
# Test-command stage: tolvar-rpcgen.exe under Wine writes the same bytes as
# the Linux build for the showcase file under several option sets, and the
# code it writes compiles with mingw (C99 and C++20, warnings as errors).
# Skipped with a message when the mingw build or Wine is absent.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=${LINUX_BUILD:-$root/build/linux}
mingw=${MINGW_BUILD:-$root/build/mingw}
exe=$mingw/tools/rpcgen/tolvar-rpcgen.exe
native=$linux/tools/rpcgen/tolvar-rpcgen
if [ ! -f "$exe" ] || ! command -v wine >/dev/null; then
  echo "rpcgen-wine skipped: no $exe or no wine (scripts/test.sh mingw builds it)"
  exit 0
fi
[ -x "$native" ] || { echo "rpcgen-wine: build the linux preset first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/tests/rpcgen/run/showcase.x" "$work/"
cd "$work"
status=0
for options in "-N" "-N -M" "-N --local-only -i 0" "-a -N"; do
  for side in linux windows; do
    # each side's files beside its own copy of the input, from a folder of
    # its own (the banner names the input as given)
    mkdir -p "$side/in" "$side/run"
    cp showcase.x "$side/in/"
    # shellcheck disable=SC2086
    if [ $side = linux ]; then
      (cd $side/run && "$native" $options ../in/showcase.x)
    else
      (cd $side/run && timeout 120 "$root/scripts/wine-run.sh" "$mingw/wine" "$exe" $options ../in/showcase.x)
    fi
    rm "$side/in/showcase.x"
    [ -z "$(ls "$side/run")" ] || { echo "rpcgen-wine: $side wrote into its folder, not beside its input"; status=1; }
    rmdir "$side/run"
    mv "$side/in"/* "$side/" && rmdir "$side/in"
  done
  if diff -r linux windows >/dev/null; then
    echo "rpcgen-wine: $options: $(ls linux | wc -l) files, the same bytes, beside the input"
  else
    echo "rpcgen-wine: $options: the outputs differ:"
    diff -r linux windows | head -20
    status=1
  fi
  for c in windows/showcase_xdr.c windows/showcase_clnt.c windows/showcase_svc.c; do
    i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Werror -I"$root/include" -Iwindows -c "$c" -o /dev/null || status=1
    i686-w64-mingw32-g++ -std=c++20 -x c++ -Wall -Wextra -Werror -I"$root/include" -Iwindows -c "$c" -o /dev/null ||
      status=1
  done
  rm -rf linux windows
done
exit $status
