#!/usr/bin/env bash
# Namespace helpers for tests and demos: test hosts in private network
# namespaces joined by a bridge, each with its own /run and rpcbind. Source
# this file (root only). Nothing here touches the caller's network: the bridge
# lives in a namespace of its own, and every address is 10.77.0.0/24.
#
#   netns_setup N              hosts 1..N (10.77.0.i/24) on one bridge
#   netns_name I | netns_addr I
#   netns_start_host I [CMD...] private /run, rpcbind -f -r, then CMD (e.g. the
#                              peer server) in the background; waits for rpcbind
#   netns_exec I CMD...        run CMD in host I (its network, /run and pids)
#   netns_wait_port I PROG VERS PROTO [SECONDS]  wait until host I's rpcbind maps it
#   netns_join_self X          inside the interop runner only: join the current
#                              namespace to the bridge as 10.77.0.X
#   netns_teardown             stop what was started (by pid), delete it all
#
# Every wait is bounded; teardown is safe to call twice and from a trap.

NETNS_PREFIX=${NETNS_PREFIX:-tolvar$$}
NETNS_SUBNET=10.77.0
NETNS_COUNT=0
NETNS_PIDS=()
NETNS_SELF_LINK=

netns_name() { echo "${NETNS_PREFIX}-h$1"; }
netns_addr() { echo "${NETNS_SUBNET}.$1"; }
_netns_bridge() { echo "${NETNS_PREFIX}-br"; }

_netns_fail() {
  echo "netns: $*" >&2
  return 1
}

netns_setup() {
  local n=$1 i br
  [ "$(id -u)" = 0 ] || { _netns_fail "root is needed for namespaces"; return 1; }
  br=$(_netns_bridge)
  ip netns add "$br" || return 1
  ip -n "$br" link set lo up
  ip -n "$br" link add br0 type bridge || return 1
  ip -n "$br" link set br0 up
  for i in $(seq "$n"); do
    local host
    host=$(netns_name "$i")
    ip netns add "$host" || return 1
    NETNS_COUNT=$i
    ip -n "$host" link set lo up
    # both ends are made inside the namespaces, never in the caller's
    ip -n "$br" link add "p$i" type veth peer name eth0 netns "$host" || return 1
    ip -n "$br" link set "p$i" master br0 up
    ip -n "$host" addr add "$(netns_addr "$i")/24" brd "${NETNS_SUBNET}.255" dev eth0
    ip -n "$host" link set eth0 up
    # the limited broadcast (255.255.255.255) needs a route; the only one there is
    ip -n "$host" route add default dev eth0
  done
}

# The pid of host I's supervisor shell (the init of its pid namespace).
_netns_init_pid() {
  local f="/run/tolvar-netns-${NETNS_PREFIX}-h$1.pid" upid
  [ -f "$f" ] || return 1
  upid=$(cat "$f")
  cat "/proc/$upid/task/$upid/children" 2>/dev/null | awk '{print $1}'
}

netns_start_host() {
  local i=$1 host upid
  shift
  host=$(netns_name "$i")
  # a mount namespace for the private /run, a pid namespace so that stopping
  # the supervisor stops everything in it
  local inner='
    trap "exit 0" TERM
    mount --make-rprivate / 2>/dev/null
    mount -t tmpfs -o mode=0755 tolvar-run /run || exit 1
    mkdir -p /run/rpcbind
    rpcbind -f -r &
    for _ in $(seq 100); do rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
    touch /run/ready
    [ $# -gt 0 ] && "$@" &
    wait'
  ip netns exec "$host" unshare --mount --pid --fork --kill-child --mount-proc \
    bash -c "$inner" netns-host "$@" </dev/null &
  upid=$!
  NETNS_PIDS+=("$upid")
  mkdir -p /run
  echo "$upid" >"/run/tolvar-netns-${host}.pid"
  local t
  for t in $(seq 100); do
    netns_exec "$i" test -f /run/ready 2>/dev/null && return 0
    kill -0 "$upid" 2>/dev/null || break
    sleep 0.1
  done
  _netns_fail "host $i: rpcbind did not start within 10 seconds"
}

netns_exec() {
  local i=$1 pid
  shift
  pid=$(_netns_init_pid "$i") || { _netns_fail "host $i is not started"; return 1; }
  [ -n "$pid" ] || { _netns_fail "host $i is not started"; return 1; }
  nsenter --target "$pid" --net --mount --pid -- "$@"
}

netns_wait_port() {
  local i=$1 prog=$2 vers=$3 proto=$4 seconds=${5:-10} t
  for t in $(seq $((seconds * 10))); do
    netns_exec "$i" rpcinfo -p 127.0.0.1 2>/dev/null |
      awk -v p="$prog" -v v="$vers" -v r="$proto" '$1==p && $2==v && $3==r {found=1} END {exit !found}' && return 0
    sleep 0.1
  done
  _netns_fail "host $i: $prog $vers $proto not registered within $seconds seconds"
}

netns_join_self() {
  local x=$1 br
  [ "${TOLVAR_INTEROP:-}" = 1 ] || { _netns_fail "netns_join_self runs only inside the interop runner"; return 1; }
  br=$(_netns_bridge)
  NETNS_SELF_LINK=tv-self$x
  ip -n "$br" link add "s$x" type veth peer name "$NETNS_SELF_LINK" netns /proc/$$/ns/net || return 1
  ip -n "$br" link set "s$x" master br0 up
  ip addr add "$(netns_addr "$x")/24" brd "${NETNS_SUBNET}.255" dev "$NETNS_SELF_LINK"
  ip link set "$NETNS_SELF_LINK" up
  ip route add 255.255.255.255/32 dev "$NETNS_SELF_LINK" 2>/dev/null
  return 0
}

netns_teardown() {
  local pid i t init
  # A host's rpcbind and peers live and die with its pid namespace: when its
  # init (the supervisor shell) exits, they all end, and then the unshare
  # that waits for it.
  for i in $(seq "$NETNS_COUNT"); do
    init=$(_netns_init_pid "$i")
    [ -n "$init" ] && kill -TERM "$init" 2>/dev/null
  done
  for pid in "${NETNS_PIDS[@]}"; do
    for t in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  NETNS_PIDS=()
  [ -n "$NETNS_SELF_LINK" ] && ip link del "$NETNS_SELF_LINK" 2>/dev/null
  NETNS_SELF_LINK=
  for i in $(seq "$NETNS_COUNT"); do
    rm -f "/run/tolvar-netns-$(netns_name "$i").pid"
    ip netns del "$(netns_name "$i")" 2>/dev/null
  done
  ip netns del "$(_netns_bridge)" 2>/dev/null
  NETNS_COUNT=0
  return 0
}
