#!/usr/bin/env bash
# Test-command stage: the message-loop server built for Windows, run under
# Wine with a real hidden window, real WSAAsyncSelect and a real GetMessage
# loop, serves the client built for Linux over loopback. Needs the linux and
# mingw builds (the stages before this one make them); the build folders can
# be chosen with LINUX_BUILD and MINGW_BUILD.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
linux=${LINUX_BUILD:-$root/build/linux}
mingw=${MINGW_BUILD:-$root/build/mingw}
client=$linux/tests/message_loop/loop_client
server=$mingw/loop_server.exe
for f in "$client" "$server"; do
  if [ ! -f "$f" ]; then
    echo "missing $f: build the linux and mingw presets first"
    exit 1
  fi
done
tests/message_loop/run.sh "$client" scripts/wine-run.sh "$mingw/wine" "$server"
