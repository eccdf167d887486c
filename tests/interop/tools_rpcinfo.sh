#!/usr/bin/env bash
# tolvar-rpcinfo against Debian's rpcbind and rpcinfo, the libtirpc peer
# server and our own catalogue server. Runs inside run-in-netns.sh (rpcbind
# is up on 127.0.0.1); ctest passes the programs' paths:
#   TOLVAR_RPCINFO, TOLVAR_PEER_SERVER, TOLVAR_SOURCE (the source tree),
#   TOLVAR_CATALOGUE_SERVER (examples/c/catalogue-server)
set -u
ours=${TOLVAR_RPCINFO:?}
peer=${TOLVAR_PEER_SERVER:?}
catalogue=${TOLVAR_CATALOGUE_SERVER:?}
peer_program=$((0x20051234))
catalogue_program=$((0x20061000))
failures=0
pids=()
# files of this run only: two builds may run this test at the same time
work=$(mktemp -d)

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  [ -n "${netns_used:-}" ] && netns_teardown
  rm -rf "$work"
}
trap cleanup EXIT

# run NAME EXPECTED_STATUS COMMAND...: stdout in $out, stderr in $err
run() {
  local name=$1 expected=$2
  shift 2
  out=$(timeout 60 "$@" 2>"$work/rpcinfo.err")
  local status=$?
  err=$(cat "$work/rpcinfo.err")
  [ "$status" = "$expected" ] || fail "$name: exit status $status, expected $expected (stdout: $out; stderr: $err)"
}
expect_in() { # NAME TEXT HAYSTACK
  case "$3" in *"$2"*) ;; *) fail "$1: '$2' not in: $3" ;; esac
}
wait_listed() { # PROGRAM PROTO: until rpcbind lists it, at most 10 seconds
  for _ in $(seq 100); do
    rpcinfo -p 127.0.0.1 2>/dev/null | awk -v p="$1" -v r="$2" '$1==p && $3==r {f=1} END {exit !f}' && return 0
    sleep 0.1
  done
  return 1
}

# --- listing: the same lines as Debian's rpcinfo -----------------------
compare_listing() {
  local theirs
  theirs=$(timeout 20 rpcinfo -p 127.0.0.1)
  run "-p ($1)" 0 "$ours" -p 127.0.0.1
  [ "$out" = "$theirs" ] || fail "-p ($1) differs from rpcinfo -p:"$'\n'"$out"$'\n'"--- rpcinfo -p:"$'\n'"$theirs"
}
compare_listing "rpcbind alone"

"$peer" >/dev/null 2>&1 &
pids+=($!)
"$catalogue" --portmapper >"$work/catalogue-pm.out" 2>&1 &
pids+=($!)
wait_listed "$peer_program" udp || fail "the peer server did not register"
wait_listed "$catalogue_program" tcp || fail "the catalogue server did not register"
compare_listing "with the peer and the catalogue"
run "-p host name" 0 "$ours" -p "$(hostname)"
expect_in "-p host name" "portmapper" "$out"
run "-p this machine" 0 "$ours" -p
expect_in "-p this machine" "$catalogue_program    1   udp" "$out"

# --- calls of procedure 0 ----------------------------------------------
for proto in u t; do
  run "-$proto portmapper 2" 0 "$ours" -$proto 127.0.0.1 100000 2
  [ "$out" = "program 100000 version 2 ready and waiting" ] || fail "-$proto portmapper 2: $out"
  # without a version: every version the server admits to, as rpcinfo says
  run "-$proto peer" 0 "$ours" -$proto 127.0.0.1 $peer_program
  theirs=$(timeout 20 rpcinfo -$proto 127.0.0.1 $peer_program)
  [ "$out" = "$theirs" ] || fail "-$proto peer: '$out' but rpcinfo says '$theirs'"
  run "-$proto by name" 0 "$ours" -$proto 127.0.0.1 portmapper 2
  run "-$proto version mismatch" 1 "$ours" -$proto 127.0.0.1 $peer_program 3
  [ "$out" = "program $peer_program version 3 is not available" ] || fail "-$proto version mismatch: $out"
  expect_in "-$proto version mismatch" "low version = 1, high version = 2" "$err"
  run "-$proto not registered" 1 "$ours" -$proto 127.0.0.1 100003 3
  expect_in "-$proto not registered" "127.0.0.1: Program not registered" "$err"
done

# denials say which numbering of the reasons the server uses: a standard
# server's 5, and the 105 of a server in Tolvar's numbering
deny_program=$((peer_program + 1))
for reason in 5 105; do
  "$peer" --program $deny_program --deny-null $reason >/dev/null 2>&1 &
  deny_pid=$!
  wait_listed "$deny_program" udp || fail "the denying peer ($reason) did not register"
  run "-u denied ($reason)" 1 "$ours" -u 127.0.0.1 $deny_program 1
  expect_in "-u denied ($reason)" "why = Client credential too weak" "$err"
  if [ $reason = 5 ]; then numbering="standard numbering (1 to 7)"; else numbering="Tolvar numbering (101 to 107)"; fi
  expect_in "-u denied ($reason)" "the server sent reason $reason: $numbering" "$err"
  kill -TERM $deny_pid
  wait $deny_pid 2>/dev/null
done

# a server that registered locally only, reached on its own port
"$catalogue" >"$work/catalogue-local.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q '^tcp port' "$work/catalogue-local.out" && break; sleep 0.1; done
udp_port=$(awk '/^udp port/ {print $3}' "$work/catalogue-local.out")
tcp_port=$(awk '/^tcp port/ {print $3}' "$work/catalogue-local.out")
run "-u five-number host" 0 "$ours" -u "127.0.0.1.$udp_port" 0x20061000 1
run "-t five-number host" 0 "$ours" -t "127.0.0.1.$tcp_port" $catalogue_program
[ "$out" = "program $catalogue_program version 1 ready and waiting" ] || fail "-t five-number host: $out"

# --- unregistration ----------------------------------------------------
run "-d catalogue" 0 "$ours" -d $catalogue_program 1
rpcinfo -p 127.0.0.1 | awk -v p=$catalogue_program '$1==p {f=1} END {exit f}' ||
  fail "-d: rpcbind still lists the catalogue"
run "-u after -d" 1 "$ours" -u 127.0.0.1 $catalogue_program 1

# --- failures ----------------------------------------------------------
run "-p no portmapper" 1 "$ours" -p 127.0.0.1.1
expect_in "-p no portmapper" "can't contact portmapper: Remote system error" "$err"
run "-u unknown host" 1 "$ours" -u no-such-host.invalid 100000 2
expect_in "-u unknown host" "no-such-host.invalid: Unknown host" "$err"
# numbers out of range are unknown hosts, never another address or port
for host in 300.1.1.1 256.0.0.1.4000 127.0.0.1.65536 127.0.0.1.99999999999999999999; do
  for command in -u -t; do
    run "$command $host" 1 "$ours" $command $host 100000 2
    expect_in "$command $host" "$host: Unknown host" "$err"
  done
  run "-p $host" 1 "$ours" -p $host
  expect_in "-p $host" "$host: Unknown host" "$err"
done
run "unknown service" 1 "$ours" -u 127.0.0.1 no-such-service 1
expect_in "unknown service" "no-such-service is unknown service" "$err"
run "bad version" 1 "$ours" -t 127.0.0.1 100000 two
run "usage" 1 "$ours" -q
expect_in "usage" "Usage:" "$err"
for help in -h --help; do
  run "$help" 0 "$ours" $help
  expect_in "$help" "Usage:" "$out"
  [ -z "$err" ] || fail "$help: wrote to standard error: $err"
done

# --- broadcast, over a bridge of two test hosts ------------------------
# (waits out clnt_broadcast's six rounds: about a minute)
source "$TOLVAR_SOURCE/scripts/netns.sh"
netns_used=1
netns_setup 2 || fail "netns_setup"
netns_start_host 1 "$peer" && netns_start_host 2 "$peer" || fail "netns_start_host"
netns_wait_port 1 $peer_program 1 udp && netns_wait_port 2 $peer_program 1 udp || fail "peers not registered"
netns_join_self 9 || fail "netns_join_self"
run "-b peer" 0 "$ours" -b $peer_program 1
for i in 1 2; do
  port=$(netns_exec $i rpcinfo -p 127.0.0.1 | awk -v p=$peer_program '$1==p && $2==1 && $3=="udp" {print $4}')
  expect_in "-b answer of host $i" "$(netns_addr $i).$port" "$out"
done
# this namespace's own rpcbind, which maps the peer started above, answers too
[ -z "$(echo "$out" | sort | uniq -d)" ] || fail "-b lists each server once: $out"

if [ $failures -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "tolvar-rpcinfo: all checks passed"
