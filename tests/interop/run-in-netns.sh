#!/usr/bin/env bash
# Runs an interop test binary inside a private network, mount and pid
# namespace with its own rpcbind:
#   run-in-netns.sh <test-binary> [test arguments]
#
# Inside: lo up, the namespace address TOLVAR_HOST_ADDR (10.53.0.1) on lo, a
# private /etc/hosts mapping this machine's name to it and localhost to
# 127.0.0.1, a private tmpfs on /run, and Debian's rpcbind in the foreground
# with remote calls enabled (-r, needed for the indirect call), unless
# TOLVAR_NETNS_RPCBIND=0. The namespace
# has no route out; when the binary ends, everything in it ends with it (the
# shell is the namespace's init).
#
# Exit status: the binary's; 77 (skipped) without root or namespaces.
set -u

host_addr=10.53.0.1
here=$(cd "$(dirname "$0")" && pwd)

skip() {
  echo "interop tests skipped: they need root for private network namespaces${1:+ ($1)}"
  exit 77
}

if [ $# -lt 1 ]; then
  echo "usage: $0 <test-binary> [test arguments]" >&2
  exit 2
fi

if [ "${TOLVAR_NETNS_INNER:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || skip "not root"
  command -v unshare >/dev/null || skip "unshare not found"
  command -v rpcbind >/dev/null || [ -x /usr/sbin/rpcbind ] || skip "rpcbind not installed"
  unshare --net --mount --pid --fork --mount-proc true 2>/dev/null || skip "unshare refused"
  binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  shift
  # the peers live next to the test binary unless the caller says otherwise
  export TOLVAR_PEER_SERVER=${TOLVAR_PEER_SERVER:-$(dirname "$binary")/tirpc_peer_server}
  export TOLVAR_PEER_CLIENT=${TOLVAR_PEER_CLIENT:-$(dirname "$binary")/tirpc_peer_client}
  TOLVAR_NETNS_INNER=1 exec unshare --net --mount --pid --fork --mount-proc --kill-child \
    bash "$here/run-in-netns.sh" "$binary" "$@"
fi

# --- inside the namespaces; this shell is pid 1 ---
export PATH=$PATH:/usr/sbin:/sbin
binary=$1
shift
rpcbind_pid=

cleanup() {
  if [ -n "$rpcbind_pid" ]; then
    kill -TERM "$rpcbind_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$rpcbind_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$rpcbind_pid" 2>/dev/null
    wait "$rpcbind_pid" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

fail() {
  echo "run-in-netns: $*" >&2
  exit 1
}

# mounts made here stay in this mount namespace
mount --make-rprivate / 2>/dev/null
ip link set lo up || fail "cannot bring up lo"
ip addr add "$host_addr/32" dev lo || fail "cannot add $host_addr"

mount -t tmpfs -o mode=0755 tolvar-run /run || fail "cannot mount a private /run"
if [ -d /var/run ] && [ ! -L /var/run ]; then
  mount -t tmpfs -o mode=0755 tolvar-var-run /var/run || fail "cannot mount a private /var/run"
fi
mkdir -p /run/rpcbind /run/tolvar-interop
name=$(hostname)
{
  echo "127.0.0.1 localhost"
  echo "::1 localhost ip6-localhost ip6-loopback"
  [ "$name" = localhost ] || echo "$host_addr $name"
} >/run/tolvar-interop/hosts
mount --bind /run/tolvar-interop/hosts /etc/hosts || fail "cannot mount a private /etc/hosts"

# -f: stay in the foreground so that we own its pid; -r: answer the indirect
# call (Debian's rpcbind drops it otherwise). No -w: no state from an earlier run.
# TOLVAR_NETNS_RPCBIND=0 leaves port 111 free for a portmapper under test.
if [ "${TOLVAR_NETNS_RPCBIND:-1}" != 0 ]; then
  rpcbind -f -r &
  rpcbind_pid=$!
  ready=0
  for _ in $(seq 100); do
    if rpcinfo -p 127.0.0.1 >/dev/null 2>&1; then ready=1; break; fi
    kill -0 "$rpcbind_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ $ready = 1 ] || fail "rpcbind did not answer within 10 seconds"
fi

unset TOLVAR_NETNS_INNER
export TOLVAR_INTEROP=1
export TOLVAR_HOST_ADDR=$host_addr
export TOLVAR_RPCBIND_PID=$rpcbind_pid
"$binary" "$@"
status=$?
exit $status
