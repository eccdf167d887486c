#!/usr/bin/env bash
# Runs one catalogue server and calls it with one client over UDP and TCP:
#   run_pair.sh SERVER CLIENT [SERVER ARGS...]
# The server registers locally only; the client reaches it through the
# five-number host form with the ports the server prints. With RUNNER set
# (e.g. the Wine launcher) both programs run through it. A server given
# "--calls N" ends by itself; any other is stopped by its pid.
set -u
server=$1 client=$2
shift 2
server_args=("$@")
read -r -a runner <<<"${RUNNER:-}"
work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- server output:"
  cat "$work/server.out"
  exit 1
}

"${runner[@]}" "$server" "${server_args[@]}" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 300); do
  grep -q '^tcp port' "$work/server.out" && break
  kill -0 "$server_pid" 2>/dev/null || fail "the server ended before printing its ports"
  sleep 0.1
done
udp=$(tr -d '\r' <"$work/server.out" | awk '/^udp port/ {print $3}')
tcp=$(tr -d '\r' <"$work/server.out" | awk '/^tcp port/ {print $3}')
[ -n "$udp" ] && [ -n "$tcp" ] || fail "no ports within 30 seconds"

for protocol in udp tcp; do
  port=$udp
  [ $protocol = tcp ] && port=$tcp
  out=$(timeout 60 "${runner[@]}" "$client" "127.0.0.1.$port" $protocol 2>&1)
  status=$?
  echo "$out"
  [ $status = 0 ] || fail "the client over $protocol ended with $status"
  case "$out" in *"total=31"*) ;; *) fail "no total over $protocol" ;; esac
done

case " ${server_args[*]} " in
*" --calls "*)
  # the server counts the calls and closes its window after the last
  for _ in $(seq 300); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$server_pid" 2>/dev/null && fail "the server did not end after its calls"
  wait "$server_pid" || fail "the server ended with $?"
  server_pid=
  ;;
esac
grep -q "TOTAL name=sensor-7" "$work/server.out" || fail "the server did not show the calls"
echo "ok: $(basename "$server") with $(basename "$client")"
