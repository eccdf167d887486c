#!/usr/bin/env bash
# rpcgen's clients and servers for mount.x and rstat.x, built against
# libtirpc and against Tolvar's classic folder, called across over UDP and
# TCP through Debian's rpcbind: every combination must print the result
# lines of libtirpc's client against libtirpc's server.
#   rpcgen_peers.sh BUILD_DIR     (from ctest, through run-in-netns.sh)
# Exits 0 when all agree, 1 otherwise, 77 outside the namespace runner.
set -u
bin=$1
[ "${TOLVAR_INTEROP:-}" = 1 ] || { echo "rpcgen_peers.sh runs inside tests/interop/run-in-netns.sh"; exit 77; }
work=$(mktemp -d)
server_pid=
failed=0
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  failed=1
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

for pair in mount:100005 rstat:100001; do
  iface=${pair%%:*} program=${pair#*:}
  for server in tirpc tolvar; do
    suffix=
    [ $server = tirpc ] && suffix=_tirpc
    echo "--- $iface server ($server)"
    for v in 1 2 3; do rpcinfo -d "$program" $v >/dev/null 2>&1; done
    "$bin/${iface}_server$suffix" >"$work/server.out" 2>&1 </dev/null &
    server_pid=$!
    if ! wait_mapped "$program"; then
      fail "$iface server ($server) did not register"
      cat "$work/server.out"
    else
      for proto in udp tcp; do
        for side in tirpc tolvar; do
          csuffix=
          [ $side = tirpc ] && csuffix=_tirpc
          name=$iface-$server-$side-$proto
          timeout 120 "$bin/${iface}_client$csuffix" 127.0.0.1 $proto >"$work/$name.out" 2>&1 ||
            fail "$side client against the $server server of $iface over $proto"
          grep '^= ' "$work/$name.out" >"$work/$name.lines"
          reference=$work/$iface-$proto.reference
          if [ ! -f "$reference" ]; then
            cp "$work/$name.lines" "$reference"
            cat "$work/$name.out"
          elif diff -u "$reference" "$work/$name.lines"; then
            echo "$side client over $proto: same $(wc -l <"$reference") lines"
          else
            fail "$side client against the $server server of $iface over $proto differs from libtirpc's"
            cat "$work/$name.out"
          fi
        done
      done
    fi
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=
  done
done
exit $failed
