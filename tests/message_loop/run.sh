#!/usr/bin/env bash
# Starts the message-loop server, calls it with the client over loopback and
# checks that the server ends by itself after the client's last call.
#   run.sh CLIENT SERVER-COMMAND...
# The server command may start with a runner (scripts/wine-run.sh PREFIX).
# Every wait is bounded; the server is ended by its id if it overstays.
set -euo pipefail
client=$1
shift
out=$(mktemp)
"$@" >"$out" 2>&1 </dev/null &
server=$!
cleanup() {
  kill "$server" 2>/dev/null || true
  rm -f "$out"
}
trap cleanup EXIT

ports=""
for _ in $(seq 1 600); do
  ports=$(grep -m1 '^ports ' "$out" | tr -d '\r' || true)
  [ -n "$ports" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "the server ended before serving:" >&2
    cat "$out" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$ports" ]; then
  echo "the server did not start serving within 60 s" >&2
  exit 1
fi
read -r _ udp tcp <<<"$ports"
echo "server serves UDP port $udp and TCP port $tcp"

status=0
timeout 120 "$client" "$udp" "$tcp" || status=$?

for _ in $(seq 1 200); do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$server" 2>/dev/null; then
  echo "the server did not end after the quit call" >&2
  exit 1
fi
server_status=0
wait "$server" || server_status=$?
tr -d '\r' <"$out"
if [ "$server_status" -ne 0 ]; then
  echo "the server exited with $server_status" >&2
  exit 1
fi
exit "$status"
