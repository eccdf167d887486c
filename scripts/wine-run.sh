#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own:
#   scripts/wine-run.sh PREFIX PROGRAM [ARG...]
# The prefix is made on first use (32-bit, no display needed, reporting
# Windows NT 4.0 so that GetVersion's top byte is 5 and the library runs in
# console mode, and using Wine's null display driver), and one wine server
# is kept alive between runs so that each test program starts in well under a
# second. That server ends by itself 30 seconds after its last program.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
# no Mono or Gecko installers, no desktop shell
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.tolvar-ready" ]; then
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d nt40 /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1
  wineserver -w
  touch "$prefix/.tolvar-ready"
fi
# Start the server if none runs for this prefix (a second one just exits
# with 2) and bring up the session's background processes with their output
# detached: started by the program itself, they would inherit its output
# and keep the caller (ctest) waiting until the server ends.
if wineserver -p30 >/dev/null 2>&1; then
  wine wineboot </dev/null >/dev/null 2>&1
fi
flock -u 9
exec 9>&-
exec wine "$@"
