#!/usr/bin/env bash
# Soak and faults against our server; prints one table. Bounded: about
# 60 seconds by default, SECONDS stretches the load phases and the hostile
# peers' hold (an eighth of it; SOAK_HOSTILE_SECONDS=30 holds them 30 s).
#   scripts/soak.sh [SECONDS]
# Runs on loopback, plus (as root) a private namespace pair for the lossy
# link. Kills only what it started, by pid. Exits non-zero when a
# well-formed call was lost without an injected fault, a server died or
# spun, or a client hung beyond its time-out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
total=${1:-60}
load_s=$(((total - 40) / 2))
[ "$load_s" -ge 6 ] || load_s=6
build=${SOAK_BUILD:-$root/build/soak}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVAR_WERROR=ON >/dev/null
if ! cmake --build "$build" --target soak_server soak_client soak_noise tirpc_soak_client -j "$(nproc)" \
  >"$build/soak-build.log" 2>&1; then
  grep -E 'error|FAILED' "$build/soak-build.log" >&2
  exit 1
fi
bin=$build/tests/soak
work=$(mktemp -d /tmp/tolvar-soak.XXXXXX)
pids=()
ns_a=tolvarsoak$$a
ns_b=tolvarsoak$$b
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  ip netns del "$ns_a" 2>/dev/null || true
  ip netns del "$ns_b" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=()
fail() { failures+=("$*"); }
rows=()
row() { rows+=("$(printf '%-34s %s' "$1" "$2")"); }

# start_server NAME [ARGS...]: our server in the background; sets srv_pid,
# udp_port, tcp_port. With NETNS set, inside that namespace.
start_server() {
  local name=$1
  shift
  local out=$work/$name.out
  if [ -n "${NETNS:-}" ]; then
    ip netns exec "$NETNS" "$bin/soak_server" "$@" >"$out" 2>&1 &
  else
    ${PREFIX:-} "$bin/soak_server" "$@" >"$out" 2>&1 &
  fi
  srv_pid=$!
  pids+=("$srv_pid")
  for _ in $(seq 100); do grep -q tcp= "$out" 2>/dev/null && break; sleep 0.05; done
  udp_port=$(sed -n 's/^udp=\([0-9]*\).*/\1/p' "$out")
  tcp_port=$(sed -n 's/.*tcp=\([0-9]*\)$/\1/p' "$out")
  [ -n "$tcp_port" ] || { echo "soak: $name did not start" >&2; cat "$out" >&2; exit 1; }
}
stop_server() {
  kill "$srv_pid" 2>/dev/null || true
  wait "$srv_pid" 2>/dev/null || true
}
fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null; }
field() { sed -n "s/.*$1=\([-0-9.]*\).*/\1/p" "$2" | head -1; }
alive() { kill -0 "$1" 2>/dev/null; }

# ---- load: 16 clients, half ours and half libtirpc, UDP and TCP ----
load() {
  local mode=$1
  shift
  start_server "load-$mode" "$@"
  sleep 0.2
  local fd0 rss0 i cpids=() made=0 answered=0 lost=0 p50=0 p99=0
  fd0=$(fds "$srv_pid")
  rss0=$(rss "$srv_pid")
  "$bin/soak_noise" garbage 127.0.0.1 "$udp_port" "$tcp_port" "$load_s" >"$work/noise-$mode" &
  cpids+=($!)
  for i in $(seq 16); do
    local proto=udp port=$udp_port prog=$bin/soak_client
    [ $((i % 2)) = 0 ] && proto=tcp port=$tcp_port
    [ "$i" -gt 8 ] && prog=$bin/tirpc_soak_client
    "$prog" "$proto" 127.0.0.1 "$port" --seconds "$load_s" --timeout 5 >"$work/load-$mode-$i" 2>&1 &
    cpids+=($!)
  done
  pids+=("${cpids[@]}")
  for i in "${cpids[@]}"; do wait "$i" || true; done
  for i in $(seq 16); do
    local f=$work/load-$mode-$i
    made=$((made + $(field made "$f"))) answered=$((answered + $(field answered "$f"))) lost=$((lost + $(field lost "$f")))
    local a b
    a=$(field p50_us "$f") b=$(field p99_us "$f")
    [ "$a" -gt "$p50" ] && p50=$a
    [ "$b" -gt "$p99" ] && p99=$b
  done
  sleep 0.5
  alive "$srv_pid" || fail "load $mode: server died"
  row "load $mode: calls made/answered/lost" "$made / $answered / $lost  ($(sed 's/garbage //' "$work/noise-$mode") malformed)"
  row "load $mode: p50 / p99 (worst client)" "${p50} us / ${p99} us"
  # Request threads of the multithreaded mode wait 5 s for another call
  # before they end, each holding its message queue's descriptor: give
  # them that long before the descriptors are counted.
  local settle
  for settle in $(seq 80); do
    [ "$(fds "$srv_pid")" = "$fd0" ] && break
    sleep 0.1
  done
  row "load $mode: fds start/end, RSS kB" "$fd0 -> $(fds "$srv_pid"), $rss0 -> $(rss "$srv_pid")"
  [ "$lost" = 0 ] || fail "load $mode: $lost calls lost without an injected fault"
  [ "$(fds "$srv_pid")" = "$fd0" ] || fail "load $mode: descriptors $fd0 -> $(fds "$srv_pid")"
  stop_server
}
load single
load multi --mt

# ---- packet loss: 20% of datagrams dropped on a namespace link ----
if [ "$(id -u)" = 0 ] && command -v nft >/dev/null; then
  ip netns add "$ns_a"
  ip netns add "$ns_b"
  ip -n "$ns_a" link set lo up
  ip -n "$ns_b" link set lo up
  ip -n "$ns_a" link add v0 type veth peer name v1 netns "$ns_b"
  ip -n "$ns_a" addr add 10.78.0.1/24 dev v0
  ip -n "$ns_b" addr add 10.78.0.2/24 dev v1
  ip -n "$ns_a" link set v0 up
  ip -n "$ns_b" link set v1 up
  ip netns exec "$ns_b" nft -f - <<'NFT'
table inet lossy {
  chain in { type filter hook input priority 0; meta l4proto udp numgen random mod 100 < 20 drop; }
  chain out { type filter hook output priority 0; meta l4proto udp numgen random mod 100 < 20 drop; }
}
NFT
  NETNS=$ns_b start_server lossy
  lossy_pids=()
  for i in 1 2 3 4; do
    ip netns exec "$ns_a" "$bin/soak_client" udp 10.78.0.2 "$udp_port" --count 100 --seconds 60 --retry 200 \
      --timeout 10 >"$work/lossy-$i" 2>&1 &
    lossy_pids+=($!)
  done
  pids+=("${lossy_pids[@]}")
  for p in "${lossy_pids[@]}"; do wait "$p" || true; done
  made=0 answered=0 lost=0 p99=0
  for i in 1 2 3 4; do
    f=$work/lossy-$i
    made=$((made + $(field made "$f"))) answered=$((answered + $(field answered "$f"))) lost=$((lost + $(field lost "$f")))
    b=$(field p99_us "$f")
    [ "$b" -gt "$p99" ] && p99=$b
  done
  dropped=$(ip netns exec "$ns_b" nft list ruleset | grep -c drop || true)
  row "20% UDP loss: made/answered/lost" "$made / $answered / $lost  (retry 0.2 s, total 10 s, p99 $((p99 / 1000)) ms)"
  [ "$lost" = 0 ] && [ "$answered" = "$made" ] || fail "lossy link: $lost calls did not complete by retransmission"
  stop_server
  ip netns del "$ns_a"
  ip netns del "$ns_b"
else
  row "20% UDP loss" "skipped: needs root and nft"
fi

# ---- a server killed in the middle of calls ----
start_server killed
kpids=()
for proto in udp tcp; do
  port=$udp_port
  [ "$proto" = tcp ] && port=$tcp_port
  for prog in soak_client tirpc_soak_client; do
    "$bin/$prog" "$proto" 127.0.0.1 "$port" --seconds 20 --timeout 3 --until-failure >"$work/kill-$proto-$prog" 2>&1 &
    kpids+=($!)
  done
done
pids+=("${kpids[@]}")
sleep 1
kill -9 "$srv_pid"
wait "$srv_pid" 2>/dev/null || true
killed_at=$(date +%s.%N)
for p in "${kpids[@]}"; do wait "$p" || true; done
ended=$(echo "$(date +%s.%N) - $killed_at" | bc)
statuses=""
for f in "$work"/kill-*; do
  n=$(basename "$f" | sed 's/kill-//; s/tirpc_soak_client/tirpc/; s/soak_client/ours/')
  statuses+="$n=$(field last_status "$f") "
done
row "server killed: last statuses" "$statuses"
row "server killed: clients ended after" "${ended} s (at their first failure; call time-out 3 s)"
[ "$(echo "$ended < 4" | bc)" = 1 ] || fail "server killed: a client took longer than its time-out"
# UDP: no answer, so the call times out (5); TCP: the connection ends, so
# the reply cannot be received (4) or, at the next call, not sent (3)
[ "$(field last_status "$work/kill-udp-soak_client")" = 5 ] || fail "server killed: UDP status"
case "$(field last_status "$work/kill-tcp-soak_client")" in 3 | 4) ;; *) fail "server killed: TCP status" ;; esac

# ---- connection churn ----
start_server churn
sleep 0.2
fd0=$(fds "$srv_pid")
"$bin/soak_noise" churn 127.0.0.1 "$tcp_port" 10000 >"$work/churn"
sleep 1
fd1=$(fds "$srv_pid")
row "churn: 10,000 connects/closes" "$(sed 's/churn //' "$work/churn"); fds $fd0 -> $fd1"
[ "$fd0" = "$fd1" ] || fail "churn: descriptors $fd0 -> $fd1"
alive "$srv_pid" || fail "churn: server died"
stop_server

# ---- descriptor exhaustion ----
PREFIX="prlimit --nofile=64:64" start_server exhaustion
sleep 0.2
"$bin/soak_noise" hold 127.0.0.1 "$tcp_port" 200 4 >"$work/hold" &
hold_pid=$!
pids+=("$hold_pid")
sleep 1
t0=$(cpu_ticks "$srv_pid")
sleep 2
t1=$(cpu_ticks "$srv_pid")
hz=$(getconf CLK_TCK)
cpu=$(((t1 - t0) * 100 / hz / 2))
wait "$hold_pid" || true
sleep 0.5
"$bin/soak_client" tcp 127.0.0.1 "$tcp_port" --count 200 --seconds 5 --timeout 3 >"$work/after" 2>&1 || true
row "fd limit 64, 200 connections" "$(sed 's/hold //' "$work/hold") held; server CPU ${cpu}% meanwhile"
row "fd limit: served afterwards" "$(field answered "$work/after") of 200 calls answered"
alive "$srv_pid" || fail "exhaustion: server died"
[ "$cpu" -lt 50 ] || fail "exhaustion: server spun at ${cpu}% CPU"
[ "$(field answered "$work/after")" = 200 ] || fail "exhaustion: not served again"
stop_server

# ---- a silent half record while others call ----
wait_ms=${SOAK_READ_WAIT_MS:-250}
if [ "$wait_ms" = 0 ]; then start_server stall; else start_server stall --read-wait-ms "$wait_ms"; fi
sleep 0.2
"$bin/soak_noise" half 127.0.0.1 "$tcp_port" 60 >"$work/half" &
half_pid=$!
pids+=("$half_pid")
sleep 0.3
"$bin/soak_client" udp 127.0.0.1 "$udp_port" --count 1 --seconds 60 --timeout 60 --retry 60000 >"$work/stalled" 2>&1
kill "$half_pid" 2>/dev/null || true
wait "$half_pid" 2>/dev/null || true
held=$(field p50_us "$work/stalled")
label="read wait 4 x ${wait_ms} ms"
[ "$wait_ms" = 0 ] && label="library's own read wait"
row "half record: another call waited" "$(echo "scale=2; $held / 1000000" | bc) s (sent 0.3 s after the half record; $label)"
[ "$(field answered "$work/stalled")" = 1 ] || fail "half record: the other call was not answered"
stop_server

# ---- hostile peers against buffered connections ----
# Both server modes at once, with RPCControl 30 and with the library's
# default, each with the five peers of `soak_noise hostile`
# (half record, header trickle, 1-byte fragments, 2 GiB announced, replies
# never read) and a good client calling every 0.2 s over UDP and over TCP
# with a 2 s time-out: every good call is answered while the peers hold on.
hostile_s=${SOAK_HOSTILE_SECONDS:-$((total / 8))}
[ "$hostile_s" -ge 5 ] || hostile_s=5
declare -A h_pid h_udp h_tcp h_fd0
hostile_modes="single multi default default-mt"
for mode in $hostile_modes; do
  case $mode in
  single) start_server hostile-$mode --buffered ;;
  multi) start_server hostile-$mode --buffered --mt ;;
  default) start_server hostile-$mode ;;
  default-mt) start_server hostile-$mode --mt ;;
  esac
  h_pid[$mode]=$srv_pid h_udp[$mode]=$udp_port h_tcp[$mode]=$tcp_port
done
sleep 0.2
hpids=()
for mode in $hostile_modes; do
  h_fd0[$mode]=$(fds "${h_pid[$mode]}")
  "$bin/soak_noise" hostile 127.0.0.1 "${h_tcp[$mode]}" "$hostile_s" >"$work/hostile-$mode" &
  hpids+=($!)
done
sleep 0.5
for mode in $hostile_modes; do
  for proto in udp tcp; do
    port=${h_udp[$mode]}
    [ $proto = tcp ] && port=${h_tcp[$mode]}
    "$bin/soak_client" $proto 127.0.0.1 "$port" --seconds $((hostile_s - 1)) --interval 200 --timeout 2 --retry 500 \
      >"$work/good-$mode-$proto" 2>&1 &
    hpids+=($!)
  done
done
pids+=("${hpids[@]}")
for p in "${hpids[@]}"; do wait "$p" || true; done
sleep 1
for mode in $hostile_modes; do
  srv_pid=${h_pid[$mode]}
  made=0 answered=0 lost=0 worst=0
  for proto in udp tcp; do
    f=$work/good-$mode-$proto
    made=$((made + $(field made "$f"))) answered=$((answered + $(field answered "$f"))) lost=$((lost + $(field lost "$f")))
    b=$(field p99_us "$f")
    [ "$b" -gt "$worst" ] && worst=$b
  done
  row "hostile peers ($mode): good calls" "$made / $answered / $lost made/answered/lost, p99 $((worst / 1000)) ms (limit 2 s)"
  [ "$made" -gt 0 ] && [ "$lost" = 0 ] && [ "$answered" = "$made" ] || fail "hostile peers ($mode): $lost good calls not answered within 2 s"
  alive "$srv_pid" || fail "hostile peers ($mode): server died"
  # a waiting request thread keeps its message queue's descriptor until it
  # ends, 5 s after its last call
  for _ in $(seq 40); do [ "$(fds "$srv_pid")" = "${h_fd0[$mode]}" ] && break; sleep 0.2; done
  [ "$(fds "$srv_pid")" = "${h_fd0[$mode]}" ] || fail "hostile peers ($mode): descriptors ${h_fd0[$mode]} -> $(fds "$srv_pid")"
  row "hostile peers ($mode): the peers" "$(sed 's/hostile //' "$work/hostile-$mode") over ${hostile_s} s; fds ${h_fd0[$mode]} -> $(fds "$srv_pid")"
  stop_server
done

printf '\n%-34s %s\n' "soak (${total} s budget)" "result"
printf '%s\n' "------------------------------------------------------------------------------------------"
printf '%s\n' "${rows[@]}"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
echo "soak: all checks held"
