#!/usr/bin/env bash
# Starts the generated server (registered locally only), runs the client
# test against it over UDP and TCP, and stops the server by its id.
#   run.sh SERVER TEST
set -uo pipefail
server=$1
client=$2
"$client" local || exit 1
out=$(mktemp)
"$server" >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -f "$out"' EXIT
for _ in $(seq 100); do
  grep -q 'tcp port' "$out" && break
  sleep 0.1
done
udp=$(sed -n 's/^udp port //p' "$out")
tcp=$(sed -n 's/^tcp port //p' "$out")
if [ -z "$udp" ] || [ -z "$tcp" ]; then
  echo "the server printed no ports:"
  cat "$out"
  exit 1
fi
rc=0
timeout 120 "$client" call "127.0.0.1.$udp" udp || rc=1
timeout 120 "$client" call "127.0.0.1.$tcp" tcp || rc=1
exit $rc
