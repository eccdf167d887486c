#!/usr/bin/env bash
# {our client, rpcgen's client} x {our server, rpcgen's server} x {udp, tcp}
# for each interface of this folder, through Debian's rpcbind: every client
# checks every procedure, an unknown procedure and an unserved version, and
# prints the same result lines whichever server and transport it meets.
#   matrix.sh BUILD_DIR     (from ctest, through tests/interop/run-in-netns.sh)
# Exits 0 when every cell passed, 1 otherwise, 77 outside the namespace runner.
set -u
bin=$1
[ "${TOLVAR_INTEROP:-}" = 1 ] || {
  echo "matrix.sh runs inside tests/interop/run-in-netns.sh (root, private namespaces); skipped"
  exit 77
}
work=$(mktemp -d)
server_pid=
failed=0 passed=0
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  failed=$((failed + 1))
}
# waits (bounded) until rpcbind maps PROGRAM over udp and tcp
wait_mapped() {
  local _
  for _ in $(seq 100); do
    [ "$(rpcinfo -p 127.0.0.1 | awk -v p="$1" '$1==p && ($3=="udp" || $3=="tcp") {print $3}' | sort -u | wc -l)" = 2 ] &&
      return 0
    sleep 0.1
  done
  return 1
}

for pair in constructs:538384151 mount:100005 sm_inter:100024; do
  iface=${pair%%:*} program=${pair#*:}
  [ -x "$bin/rpcgen_${iface}_server" ] || { fail "$iface: not built"; continue; }
  for server in tolvar tirpc; do
    suffix=
    [ $server = tirpc ] && suffix=_tirpc
    for v in 1 2 3; do rpcinfo -d "$program" $v >/dev/null 2>&1; done
    "$bin/rpcgen_${iface}_server$suffix" >"$work/server.out" 2>&1 </dev/null &
    server_pid=$!
    if ! wait_mapped "$program"; then
      fail "$iface server ($server) did not register"
      cat "$work/server.out"
    else
      for proto in udp tcp; do
        for client in tolvar tirpc; do
          csuffix=
          [ $client = tirpc ] && csuffix=_tirpc
          cell="$iface: $client client, $server server, $proto"
          out=$work/$iface-$server-$client-$proto
          if ! timeout 120 "$bin/rpcgen_${iface}_client$csuffix" 127.0.0.1 $proto >"$out" 2>&1; then
            fail "$cell"
            cat "$out"
            continue
          fi
          reference=$work/$iface.reference
          [ -f "$reference" ] || cp "$out" "$reference"
          if diff -u "$reference" "$out"; then
            passed=$((passed + 1))
            echo "ok   $cell ($(grep -c '^= ' "$out") checks)"
          else
            fail "$cell: other results than the first cell's"
          fi
        done
      done
    fi
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=
  done
done
echo "interop matrix: $passed cells passed, $failed failed"
[ $failed -eq 0 ]
