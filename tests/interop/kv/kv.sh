#!/usr/bin/env bash
# {C++ client, libtirpc client} x {C++ server, libtirpc server} x {udp, tcp}
# for the key-value example, through Debian's rpcbind: each client finds the
# server by the portmapper and checks every answer itself.
#   kv.sh CPP_SERVER CPP_CLIENT TIRPC_SERVER TIRPC_CLIENT
#     (from ctest, through tests/interop/run-in-netns.sh)
# Exits 0 when every cell passed, 1 otherwise, 77 outside the namespace runner.
set -u
[ "${TOLVAR_INTEROP:-}" = 1 ] || {
  echo "kv.sh runs inside tests/interop/run-in-netns.sh (root, private namespaces); skipped"
  exit 77
}
declare -A server=([cpp]=$1 [tirpc]=$3) client=([cpp]=$2 [tirpc]=$4)
program=536873564 # KV_PROG
work=$(mktemp -d)
server_pid=
failed=0 passed=0
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill -TERM "$server_pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
# waits (bounded) until rpcbind maps the program over udp and tcp
wait_mapped() {
  for _ in $(seq 100); do
    [ "$(rpcinfo -p 127.0.0.1 | awk -v p="$program" '$1==p && ($3=="udp" || $3=="tcp") {print $3}' | sort -u | wc -l)" = 2 ] &&
      return 0
    sleep 0.1
  done
  return 1
}

for s in cpp tirpc; do
  rpcinfo -d "$program" 1 >/dev/null 2>&1
  "${server[$s]}" >"$work/server.out" 2>&1 </dev/null &
  server_pid=$!
  if ! wait_mapped; then
    fail "the $s server did not register"
    cat "$work/server.out"
    stop_server
    continue
  fi
  for proto in udp tcp; do
    for c in cpp tirpc; do
      cell="$c client, $s server, $proto"
      if timeout 60 "${client[$c]}" 127.0.0.1 $proto >"$work/client.out" 2>&1; then
        passed=$((passed + 1))
        echo "ok   $cell ($(grep -c '^ok' "$work/client.out") checks)"
      else
        fail "$cell"
        cat "$work/client.out"
      fi
    done
  done
  stop_server
  # the C++ server takes its mappings back when it stops
  if [ $s = cpp ] && rpcinfo -p 127.0.0.1 | awk -v p="$program" '$1==p {found=1} END {exit !found}'; then
    fail "the cpp server left its mappings"
  fi
done
echo "kv interop: $passed cells passed, $failed failed"
[ $failed -eq 0 ]
