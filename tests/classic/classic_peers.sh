#!/usr/bin/env bash
# The classic client and servers, each built against libtirpc and against
# Tolvar's classic folder, called across: every client build against every
# server build, over UDP and TCP (the registerrpc server: UDP), through
# Debian's rpcbind. Each combination must print the result lines of the
# libtirpc client against the libtirpc server, and every server must leave
# svc_run when told to quit.
#   classic_peers.sh BUILD_DIR     (from ctest, through run-in-netns.sh)
# Exits 0 when all agree, 1 otherwise, 77 when not in the namespace runner.
set -u
bin=$1
[ "${TOLVAR_INTEROP:-}" = 1 ] || { echo "classic_peers.sh runs inside tests/interop/run-in-netns.sh"; exit 77; }
program=$((0x20061234))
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
# starts a server in the background once no mapping of the program is left;
# answers once it says it is ready (bounded). The output file is emptied
# first: the background redirection may truncate it only after the first
# look, which would then find the previous server's "ready" and let the
# clients ask before this server registered.
start_server() {
  rpcinfo -d "$program" 1 >/dev/null 2>&1
  : >"$work/server.out"
  "$@" >"$work/server.out" 2>&1 </dev/null &
  server_pid=$!
  local _
  for _ in $(seq 100); do
    grep -q '^ready' "$work/server.out" && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}
# asks the server to quit; it must leave svc_run and exit 0
stop_server() {
  local what=$1 status=0 _
  client quit "$bin/classic_client" 127.0.0.1 udp quit || fail "quit $what"
  for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$server_pid" 2>/dev/null; then
    fail "$what still runs after quit"
    kill "$server_pid"
  fi
  wait "$server_pid" || status=$?
  server_pid=
  [ $status = 0 ] || fail "$what exited with $status"
  grep -q '^= svc_run returned' "$work/server.out" || { fail "$what: svc_run did not return"; cat "$work/server.out"; }
}
# runs a client bounded in time; its result lines go to the named file
client() {
  local name=$1
  shift
  timeout 60 "$@" >"$work/$name.out" 2>&1
  local status=$?
  grep '^= ' "$work/$name.out" >"$work/$name.lines"
  return $status
}

for kind in classic_server classic_registerrpc; do
  # registerrpc serves UDP only, and libtirpc's answers no unknown procedure
  # at all (Tolvar's answers PROC_UNAVAIL, checked below)
  protos="udp tcp" mode=all
  [ $kind = classic_registerrpc ] && protos=udp mode=basic
  for server in tirpc tolvar; do
    server_bin=$bin/$kind
    [ $server = tirpc ] && server_bin=$bin/${kind}_tirpc
    echo "--- $kind ($server)"
    if ! start_server "$server_bin"; then
      fail "$kind ($server) did not start"
      cat "$work/server.out"
      kill "$server_pid" 2>/dev/null
      server_pid=
      continue
    fi
    for proto in $protos; do
      reference=$kind-$proto.reference
      for side in tirpc tolvar; do
        client_bin=$bin/classic_client
        [ $side = tirpc ] && client_bin=$bin/classic_client_tirpc
        name=$kind-$server-$side-$proto
        client "$name" "$client_bin" 127.0.0.1 "$proto" $mode || fail "$side client against $kind ($server) over $proto"
        if [ ! -f "$work/$reference" ]; then
          cp "$work/$name.lines" "$work/$reference"
          cat "$work/$name.out"
        elif diff -u "$work/$reference" "$work/$name.lines"; then
          echo "$side client over $proto: same $(wc -l <"$work/$name.lines") lines"
        else
          fail "$side client against $kind ($server) over $proto differs from libtirpc's"
          cat "$work/$name.out"
        fi
      done
    done
    stop_server "$kind ($server)"
  done
done

# Tolvar's registerrpc with a string argument (see classic_registerrpc.c)
# and an unknown procedure
echo "--- classic_registerrpc --echo (tolvar)"
if start_server "$bin/classic_registerrpc" --echo; then
  client extras "$bin/classic_client" 127.0.0.1 udp extras || fail "classic_client against classic_registerrpc --echo"
  grep -q "^= echo: 'from a classic client'" "$work/extras.lines" || fail "no echo from registerrpc"
  grep -q "^= unknown procedure: status 10" "$work/extras.lines" || fail "registerrpc: no PROC_UNAVAIL"
  cat "$work/extras.out"
  stop_server "classic_registerrpc --echo"
else
  fail "classic_registerrpc --echo did not start"
  cat "$work/server.out"
fi
exit $failed
