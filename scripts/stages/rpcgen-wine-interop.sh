#!/usr/bin/env bash
# Test-command stage: constructs.x's client and server from tolvar-rpcgen,
# built with mingw against the DLL (tests/rpcgen/windows), under Wine against
# the Linux peers of tests/rpcgen/interop (ours, and rpcgen's over libtirpc),
# inside a private network namespace with its own rpcbind:
#   1. the Windows client against each Linux server, over UDP and TCP;
#   2. the Windows server, registered with rpcbind, against the Linux clients
#      and the Windows client, over UDP and TCP;
#   3. the same for the C++ key-value example of examples/cpp (kv.x) against
#      its Linux programs and rpcgen + libtirpc peers (tests/interop/kv).
# Every cell must print the result lines of our Linux client against our
# Linux server. The builds come from MINGW_BUILD and LINUX_BUILD (default
# build/mingw, build/linux). Skipped with a message when not root or when a
# build is absent; every step is bounded in time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
linux=${LINUX_BUILD:-$root/build/linux}
mingw=${MINGW_BUILD:-$root/build/mingw}
peers=$linux/tests/rpcgen/interop
kv_peers=$linux/tests/interop/kv
program=$((0x20171717))

skip() {
  echo "rpcgen-wine-interop skipped: $*"
  exit 0
}

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || skip "root is needed for the private network namespace"
  command -v wine >/dev/null || skip "wine is not installed"
  [ -f "$mingw/HV58TOLVAR32.dll" ] || skip "no mingw build at $mingw (scripts/test.sh mingw makes it)"
  for f in "$linux/tools/rpcgen/tolvar-rpcgen" "$peers/rpcgen_constructs_client" "$peers/rpcgen_constructs_server" \
    "$peers/rpcgen_constructs_client_tirpc" "$peers/rpcgen_constructs_server_tirpc" "$kv_peers/kv_client_tirpc" \
    "$kv_peers/kv_server_tirpc" "$linux/examples/cpp/kv-client-cpp"; do
    [ -f "$f" ] || skip "no $f (scripts/test.sh linux makes it, with rpcgen and libtirpc-dev installed)"
  done
  start=$SECONDS
  cmake -S "$root/tests/rpcgen/windows" -B "$mingw/rpcgen-interop" -G Ninja --toolchain "$root/cmake/mingw-i686.cmake" \
    -DTOLVAR_BUILD="$mingw" -DTOLVAR_RPCGEN="$linux/tools/rpcgen/tolvar-rpcgen" >/dev/null
  cmake --build "$mingw/rpcgen-interop" >/dev/null
  echo "rpcgen-wine-interop: programs built in $((SECONDS - start)) s"
  status=0
  MINGW_BUILD=$mingw LINUX_BUILD=$linux timeout 600 "$root/tests/interop/run-in-netns.sh" "$here/rpcgen-wine-interop.sh" \
    --inside || status=$?
  [ "$status" = 77 ] && skip "the namespace runner could not make its namespaces"
  [ "$status" = 0 ] && echo "rpcgen-wine-interop: passed in $((SECONDS - start)) s" ||
    echo "rpcgen-wine-interop: FAILED ($status)" >&2
  exit "$status"
fi

# --- inside the namespace ---
[ "${TOLVAR_INTEROP:-}" = 1 ] || { echo "rpcgen-wine-interop: --inside runs only in the namespace runner" >&2; exit 2; }
# a Wine server of our own, as in wine-e2e.sh: one from outside the namespace
# would put this stage's traffic on the host's network
wine_dir=/tmp/.wine-$(id -u)
mkdir -p "$wine_dir" && chmod 700 "$wine_dir"
mount -t tmpfs -o mode=0700 tolvar-wine "$wine_dir"
wine_run=("$root/scripts/wine-run.sh" "$mingw/wine-rpcgen-interop")
win=$mingw/rpcgen-interop
work=$(mktemp -d)
server_pid=
failed=0 passed=0
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  failed=$((failed + 1))
}
# NAME SECONDS PROGRAM ARGS...: the program's output in $work/NAME.out, its
# result lines in $work/NAME.lines
lines() {
  local name=$1 seconds=$2 status=0
  shift 2
  timeout "$seconds" "$@" 2>&1 | tr -d '\r' >"$work/$name.out" || status=$?
  grep '^= ' "$work/$name.out" >"$work/$name.lines" || true
  return $status
}
# CELL NAME SECONDS CLIENT ARGS...: one client run, compared with the reference
cell() {
  local cell=$1 name=$2 seconds=$3
  shift 3
  if ! lines "$name" "$seconds" "$@"; then
    fail "$cell"
    cat "$work/$name.out"
  elif diff -u "$work/reference.lines" "$work/$name.lines"; then
    passed=$((passed + 1))
    echo "ok   $cell ($(wc -l <"$work/$name.lines") checks)"
  else
    fail "$cell: other results than the Linux cell's"
  fi
}
start_server() {
  local _
  for v in 1 2 3; do rpcinfo -d "$program" $v >/dev/null 2>&1 || true; done
  "$@" >"$work/server.out" 2>&1 </dev/null &
  server_pid=$!
  for _ in $(seq 300); do
    [ "$(rpcinfo -p 127.0.0.1 | awk -v p="$program" '$1==p && ($3=="udp" || $3=="tcp") {print $3}' | sort -u | wc -l)" = 2 ] &&
      return 0
    sleep 0.1
  done
  fail "$* did not register within 30 s"
  tr -d '\r' <"$work/server.out"
  return 1
}
# ends the server (bounded: TERM, then KILL after 5 s)
stop_server() {
  local _
  kill "$server_pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

echo "--- Wine prefix and server inside the namespace"
lines wine 120 "${wine_run[@]}" cmd /c exit || fail "wine did not start"

echo "--- the reference: our Linux client against our Linux server"
if start_server "$peers/rpcgen_constructs_server"; then
  lines reference 60 "$peers/rpcgen_constructs_client" 127.0.0.1 udp || fail "the Linux reference cell"
  [ -s "$work/reference.lines" ] || { cat "$work/reference.out"; exit 1; }
  echo "$(wc -l <"$work/reference.lines") result lines"
  stop_server
fi

for server in rpcgen_constructs_server rpcgen_constructs_server_tirpc; do
  echo "--- the Windows client against $server (Linux)"
  start_server "$peers/$server" || continue
  for proto in udp tcp; do
    cell "Windows client, Linux $server, $proto" "$server-$proto" 120 "${wine_run[@]}" "$win/constructs_client.exe" \
      127.0.0.1 $proto
  done
  stop_server
done

echo "--- the Windows server under Wine"
if start_server "${wine_run[@]}" "$win/constructs_server.exe"; then
  for proto in udp tcp; do
    for client in rpcgen_constructs_client rpcgen_constructs_client_tirpc; do
      cell "Linux $client, Windows server, $proto" "$client-$proto" 60 "$peers/$client" 127.0.0.1 $proto
    done
    cell "Windows client, Windows server, $proto" "windows-$proto" 120 "${wine_run[@]}" "$win/constructs_client.exe" \
      127.0.0.1 $proto
  done
  stop_server
fi
# The C++ key-value example: its clients check every answer themselves
kv_cell() {
  local cell=$1 name=$2 seconds=$3
  shift 3
  if lines "$name" "$seconds" "$@" && grep -q 'all right' "$work/$name.out"; then
    passed=$((passed + 1))
    echo "ok   $cell ($(grep -c '^ok' "$work/$name.out") checks)"
  else
    fail "$cell"
    cat "$work/$name.out"
  fi
}
program=536873564 # KV_PROG
echo "--- the Windows C++ key-value server under Wine"
if start_server "${wine_run[@]}" "$win/kv_server_cpp.exe"; then
  for proto in udp tcp; do
    kv_cell "Linux kv_client_tirpc, Windows kv server, $proto" "kv-tirpc-$proto" 60 "$kv_peers/kv_client_tirpc" \
      127.0.0.1 $proto
    kv_cell "Linux kv-client-cpp, Windows kv server, $proto" "kv-cpp-$proto" 60 "$linux/examples/cpp/kv-client-cpp" \
      127.0.0.1 $proto
    kv_cell "Windows kv client, Windows kv server, $proto" "kv-windows-$proto" 120 "${wine_run[@]}" \
      "$win/kv_client_cpp.exe" 127.0.0.1 $proto
  done
  stop_server
fi
echo "--- the Windows C++ key-value client against kv_server_tirpc (Linux)"
if start_server "$kv_peers/kv_server_tirpc"; then
  for proto in udp tcp; do
    kv_cell "Windows kv client, Linux kv_server_tirpc, $proto" "kv-linux-$proto" 120 "${wine_run[@]}" \
      "$win/kv_client_cpp.exe" 127.0.0.1 $proto
  done
  stop_server
fi

echo "rpcgen-wine-interop: $passed cells passed, $failed failed"
[ $failed -eq 0 ]
