#!/usr/bin/env bash
# Test-command stage: Windows programs under Wine against Linux peers, inside
# a private network namespace with its own rpcbind (tests/interop/run-in-netns.sh):
#   1. the Windows client calls the libtirpc peer through rpcbind, by host
#      name and by the five-number host form, over UDP and TCP;
#   2. the Windows server, served by svc_run and registered with rpcbind,
#      answers rpcinfo, the Linux client of ours and the libtirpc client, and
#      takes its registrations back when told to quit;
#   3. the Windows client calls the Linux server of ours.
# The programs (tests/windows/e2e) are built here against the mingw and the
# Linux builds (MINGW_BUILD, LINUX_BUILD; default build/mingw, build/linux).
# Skipped with a message when not root or when the mingw build is absent;
# every step is bounded in time; exits non-zero on any failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
linux=${LINUX_BUILD:-$root/build/linux}
mingw=${MINGW_BUILD:-$root/build/mingw}

# Program numbers of our two servers, beside the peer's (peer_protocol.h).
peer_program=$((0x20051234))
windows_program=$((peer_program + 0x300))
linux_program=$((peer_program + 0x301))
quit_procedure=100

skip() {
  echo "wine-e2e skipped: $*"
  exit 0
}

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || skip "root is needed for the private network namespace"
  [ -f "$mingw/HV58TOLVAR32.dll" ] || skip "no mingw build at $mingw (scripts/test.sh mingw makes it)"
  command -v wine >/dev/null || skip "wine is not installed"
  for f in "$linux/libtolvar32.so" "$linux/tests/interop/tirpc_peer_server" "$linux/tests/interop/tirpc_peer_client"; do
    [ -f "$f" ] || { echo "wine-e2e: missing $f: build the linux preset first" >&2; exit 1; }
  done
  start=$SECONDS
  for side in mingw linux; do
    dir=${!side}
    toolchain=()
    [ "$side" = mingw ] && toolchain=(--toolchain "$root/cmake/mingw-i686.cmake")
    cmake -S "$root/tests/windows/e2e" -B "$dir/e2e" -G Ninja "${toolchain[@]}" -DTOLVAR_BUILD="$dir" >/dev/null
    cmake --build "$dir/e2e" >/dev/null
  done
  echo "wine-e2e: programs built in $((SECONDS - start)) s"
  status=0
  MINGW_BUILD=$mingw LINUX_BUILD=$linux TOLVAR_PEER_SERVER=$linux/tests/interop/tirpc_peer_server \
    TOLVAR_PEER_CLIENT=$linux/tests/interop/tirpc_peer_client \
    timeout 600 "$root/tests/interop/run-in-netns.sh" "$here/wine-e2e.sh" --inside || status=$?
  [ "$status" = 77 ] && skip "the namespace runner could not make its namespaces"
  [ "$status" = 0 ] && echo "wine-e2e: passed in $((SECONDS - start)) s" || echo "wine-e2e: FAILED ($status)" >&2
  exit "$status"
fi

# --- inside the namespace: rpcbind runs, this machine's name is TOLVAR_HOST_ADDR ---
[ "${TOLVAR_INTEROP:-}" = 1 ] || { echo "wine-e2e: --inside runs only in the namespace runner" >&2; exit 2; }
# A private Wine server directory hides every wine server outside: Wine's
# sockets are made by its server, so a server from outside the namespace would
# put this stage's traffic on the host's network. Only that directory is
# covered (the checkout itself may live under /tmp). The stage's own prefix
# keeps it apart from the unit suite's server on build/mingw/wine.
wine_dir=/tmp/.wine-$(id -u)
mkdir -p "$wine_dir" && chmod 700 "$wine_dir"
mount -t tmpfs -o mode=0700 tolvar-wine "$wine_dir"
wine_run=("$root/scripts/wine-run.sh" "$mingw/wine-e2e")
win_client=$mingw/e2e/e2e_client.exe
win_server=$mingw/e2e/e2e_server.exe
lin_client=$linux/e2e/e2e_client
lin_server=$linux/e2e/e2e_server
host=$(hostname)
addr=$TOLVAR_HOST_ADDR
work=$(mktemp -d)
pids=()
failed=0

cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

step() { printf -- '--- %s\n' "$*"; }
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
# runs a command bounded in time; its output, without carriage returns, is shown
run() {
  local seconds=$1 status=0
  shift
  timeout "$seconds" "$@" >"$work/out" 2>&1 || status=$?
  tr -d '\r' <"$work/out"
  return "$status"
}
# the port rpcbind maps for PROGRAM VERSION PROTO, empty when none
mapped_port() {
  rpcinfo -p 127.0.0.1 | awk -v p="$1" -v v="$2" -v r="$3" '$1==p && $2==v && $3==r {print $4; exit}'
}
wait_mapped() {
  local _
  for _ in $(seq 300); do
    [ -n "$(mapped_port "$1" 2 udp)" ] && [ -n "$(mapped_port "$1" 2 tcp)" ] && return 0
    sleep 0.1
  done
  return 1
}
# the targets of e2e_client for PROGRAM: host name, then the five-number form
targets() {
  echo "udp:$host tcp:$host udp:$addr.$(mapped_port "$1" 2 udp) tcp:$addr.$(mapped_port "$1" 2 tcp)"
}
# waits (bounded) for a background server to end; its exit status
wait_exit() {
  local pid=$1 _ status=0
  for _ in $(seq 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && return 124
  wait "$pid" || status=$?
  return "$status"
}
# QUIT over UDP with the libtirpc client, then the server must end with 0
# and leave rpcbind's table
stop_server() {
  local name=$1 pid=$2 program=$3 status=0
  run 30 "$TOLVAR_PEER_CLIENT" 127.0.0.1 "$program" 2 udp "$quit_procedure" --timeout 10 || fail "$name: quit call"
  wait_exit "$pid" || status=$?
  [ "$status" = 0 ] || fail "$name: exit status $status after quit"
  tr -d '\r' <"$work/$name.log"
  [ -z "$(mapped_port "$program" 2 udp)$(mapped_port "$program" 1 tcp)" ] || fail "$name: still registered after quit"
}

t0=$SECONDS
step "Wine prefix and server inside the namespace"
run 120 "${wine_run[@]}" cmd /c exit || fail "wine did not start"
echo "ready in $((SECONDS - t0)) s"

step "Windows client -> libtirpc peer through rpcbind"
"$TOLVAR_PEER_SERVER" >"$work/peer.log" 2>&1 </dev/null &
pids+=($!)
wait_mapped "$peer_program" || fail "the libtirpc peer did not register"
t=$SECONDS
# shellcheck disable=SC2046
run 120 "${wine_run[@]}" "$win_client" "$peer_program" $(targets "$peer_program") || fail "Windows client against the libtirpc peer"
echo "($((SECONDS - t)) s)"

step "Windows server under Wine, served by svc_run"
"${wine_run[@]}" "$win_server" "$windows_program" >"$work/windows-server.log" 2>&1 </dev/null &
win_pid=$!
pids+=("$win_pid")
if wait_mapped "$windows_program"; then
  for proto in u t; do
    for version in 1 2; do
      run 20 rpcinfo -$proto 127.0.0.1 "$windows_program" "$version" || fail "rpcinfo -$proto version $version"
    done
  done
  # shellcheck disable=SC2046
  run 120 "$lin_client" "$windows_program" $(targets "$windows_program") || fail "Linux client against the Windows server"
  for proto in udp tcp; do
    run 30 "$TOLVAR_PEER_CLIENT" "$host" "$windows_program" 2 "$proto" echo "from libtirpc" --timeout 10 ||
      fail "libtirpc echo over $proto"
    run 30 "$TOLVAR_PEER_CLIENT" "$host" "$windows_program" 1 "$proto" add 40 2 --timeout 10 ||
      fail "libtirpc add over $proto"
    run 30 "$TOLVAR_PEER_CLIENT" "$host" "$windows_program" 2 "$proto" whoami --auth unix:wine-e2e:1234:5678:9,10 \
      --timeout 10 || fail "libtirpc whoami over $proto"
    grep -q 'machine=wine-e2e uid=1234 gid=5678 gids=9,10' "$work/out" || fail "the credential did not come back over $proto"
  done
  stop_server windows-server "$win_pid" "$windows_program"
else
  fail "the Windows server did not register within 30 s"
  tr -d '\r' <"$work/windows-server.log"
fi

step "Windows client -> Linux server of ours"
"$lin_server" "$linux_program" >"$work/linux-server.log" 2>&1 </dev/null &
lin_pid=$!
pids+=("$lin_pid")
if wait_mapped "$linux_program"; then
  # shellcheck disable=SC2046
  run 120 "${wine_run[@]}" "$win_client" "$linux_program" $(targets "$linux_program") || fail "Windows client against the Linux server"
  stop_server linux-server "$lin_pid" "$linux_program"
else
  fail "the Linux server did not register within 30 s"
  cat "$work/linux-server.log"
fi

echo "Windows half: $((SECONDS - t0)) s"
exit "$failed"
