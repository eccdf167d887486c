#!/usr/bin/env bash
# Test-command stage: classic sources built with mingw against the Windows
# kit, under Wine, against Linux peers, inside a private network namespace
# with its own rpcbind (tests/interop/run-in-netns.sh):
#   1. classic_xdr.exe prints what the libtirpc build prints on Linux;
#   2. classic_client.exe calls the classic server built against libtirpc
#      and the one built against Tolvar, over UDP and TCP;
#   3. rpcgen's mount client (mount_client.exe) calls rpcgen's mount server
#      built against libtirpc and against Tolvar, over UDP and TCP;
#   4. the classic server (classic_server.exe) serves under Wine, registered
#      with rpcbind, and the Linux classic clients built against libtirpc and
#      against Tolvar call it over UDP and TCP, then tell it to quit: it must
#      leave svc_run, take its mapping back and exit 0.
# Each run must print the result lines of the libtirpc client against the
# libtirpc server. The
# programs come from the mingw and linux builds (MINGW_BUILD, LINUX_BUILD;
# default build/mingw, build/linux). Skipped with a message when not root or
# when a build is absent; every step is bounded in time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
linux=${LINUX_BUILD:-$root/build/linux}
mingw=${MINGW_BUILD:-$root/build/mingw}
classic=$linux/tests/classic

skip() {
  echo "classic-wine skipped: $*"
  exit 0
}

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || skip "root is needed for the private network namespace"
  command -v wine >/dev/null || skip "wine is not installed"
  for f in classic_xdr classic_client classic_server mount_client; do
    [ -f "$mingw/$f.exe" ] || skip "no $f.exe in $mingw (scripts/test.sh mingw makes it)"
  done
  for f in classic_xdr_tirpc classic_client classic_client_tirpc classic_server classic_server_tirpc mount_client_tirpc \
    mount_server mount_server_tirpc; do
    [ -f "$classic/$f" ] || skip "no $f in $classic (scripts/test.sh linux makes it)"
  done
  start=$SECONDS
  status=0
  MINGW_BUILD=$mingw LINUX_BUILD=$linux timeout 600 "$root/tests/interop/run-in-netns.sh" "$here/classic-wine.sh" --inside ||
    status=$?
  [ "$status" = 77 ] && skip "the namespace runner could not make its namespaces"
  [ "$status" = 0 ] && echo "classic-wine: passed in $((SECONDS - start)) s" || echo "classic-wine: FAILED ($status)" >&2
  exit "$status"
fi

# --- inside the namespace ---
[ "${TOLVAR_INTEROP:-}" = 1 ] || { echo "classic-wine: --inside runs only in the namespace runner" >&2; exit 2; }
# a Wine server of our own, as in wine-e2e.sh: one from outside the namespace
# would put this stage's traffic on the host's network
wine_dir=/tmp/.wine-$(id -u)
mkdir -p "$wine_dir" && chmod 700 "$wine_dir"
mount -t tmpfs -o mode=0700 tolvar-wine "$wine_dir"
wine_run=("$root/scripts/wine-run.sh" "$mingw/wine-classic")
work=$(mktemp -d)
server_pid=
failed=0
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
# NAME SECONDS PROGRAM ARGS...: the program's result lines in $work/NAME
lines() {
  local name=$1 seconds=$2
  shift 2
  local status=0
  timeout "$seconds" "$@" 2>&1 | tr -d '\r' >"$work/$name.out" || status=$?
  grep '^= ' "$work/$name.out" >"$work/$name.lines" || true
  return $status
}
same() {
  if diff -u "$work/$1.lines" "$work/$2.lines"; then
    echo "$2: the same $(wc -l <"$work/$1.lines") lines as $1"
  else
    fail "$2 differs from $1"
    cat "$work/$2.out"
  fi
}
start_server() {
  local program=$1
  shift
  for v in 1 2 3; do rpcinfo -d "$program" $v >/dev/null 2>&1 || true; done
  "$@" >"$work/server.out" 2>&1 </dev/null &
  server_pid=$!
  local _
  for _ in $(seq 300); do
    rpcinfo -p 127.0.0.1 | awk -v p="$program" '$1==p && $3=="tcp" {found=1} END {exit !found}' && return 0
    sleep 0.1
  done
  fail "$* did not register"
  cat "$work/server.out"
  return 1
}
stop_server() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}

echo "--- Wine prefix and server inside the namespace"
lines wine 120 "${wine_run[@]}" cmd /c exit || fail "wine did not start"

echo "--- classic_xdr.exe against the libtirpc build"
lines xdr-tirpc 30 "$classic/classic_xdr_tirpc" || fail "classic_xdr_tirpc"
lines xdr-windows 60 "${wine_run[@]}" "$mingw/classic_xdr.exe" || fail "classic_xdr.exe"
same xdr-tirpc xdr-windows

for server in classic_server_tirpc classic_server; do
  echo "--- classic_client.exe against $server"
  start_server $((0x20061234)) "$classic/$server" || continue
  for proto in udp tcp; do
    lines "$server-$proto-tirpc" 60 "$classic/classic_client_tirpc" 127.0.0.1 $proto || fail "Linux client over $proto"
    lines "$server-$proto-windows" 120 "${wine_run[@]}" "$mingw/classic_client.exe" 127.0.0.1 $proto ||
      fail "classic_client.exe against $server over $proto"
    same "$server-$proto-tirpc" "$server-$proto-windows"
  done
  stop_server
done

for server in mount_server_tirpc mount_server; do
  echo "--- mount_client.exe against $server"
  start_server 100005 "$classic/$server" || continue
  for proto in udp tcp; do
    lines "$server-$proto-tirpc" 60 "$classic/mount_client_tirpc" 127.0.0.1 $proto || fail "Linux mount client over $proto"
    lines "$server-$proto-windows" 120 "${wine_run[@]}" "$mingw/mount_client.exe" 127.0.0.1 $proto ||
      fail "mount_client.exe against $server over $proto"
    same "$server-$proto-tirpc" "$server-$proto-windows"
  done
  stop_server
done
echo "--- Linux classic clients against classic_server.exe"
windows_server=("${wine_run[@]}" "$mingw/classic_server.exe")
if start_server $((0x20061234)) "${windows_server[@]}"; then
  for proto in udp tcp; do
    for side in tirpc tolvar; do
      client=$classic/classic_client
      [ $side = tirpc ] && client=${client}_tirpc
      lines "windows-server-$proto-$side" 60 "$client" 127.0.0.1 $proto ||
        fail "Linux client ($side) against classic_server.exe over $proto"
      same "classic_server_tirpc-$proto-tirpc" "windows-server-$proto-$side"
    done
  done
  lines windows-server-quit 60 "$classic/classic_client" 127.0.0.1 udp quit || fail "quit classic_server.exe"
  for _ in $(seq 100); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$server_pid" 2>/dev/null && fail "classic_server.exe still runs after quit"
  server_status=0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" || server_status=$?
  server_pid=
  [ $server_status = 0 ] || fail "classic_server.exe exited with $server_status"
  grep -q '^= svc_run returned' "$work/server.out" || { fail "classic_server.exe: svc_run did not return"; cat "$work/server.out"; }
  rpcinfo -p 127.0.0.1 | awk -v p=$((0x20061234)) '$1==p {found=1} END {exit found}' || fail "classic_server.exe left its mapping"
  echo "classic_server.exe left svc_run and took its mapping back"
fi
exit "$failed"
