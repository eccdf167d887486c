#!/usr/bin/env bash
# Test-command stage: tolvar-portmap.exe under Wine as the only portmapper of
# a private network namespace (tests/interop/run-in-netns.sh, no rpcbind):
#   1. in a console, it serves Debian's rpcinfo (-p, versions 3 and 4, -u, -t),
#      and the Windows-built client finds the Windows-built server through it;
#   2. as a service of Wine's service manager: installed, seen by sc query,
#      started, answering rpcinfo, stopped, uninstalled.
# Uses the mingw build (MINGW_BUILD, default build/mingw). Skipped with a
# message when not root or without the mingw build; every wait is bounded.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mingw=${MINGW_BUILD:-$root/build/mingw}

skip() {
  echo "portmap-wine skipped: $*"
  exit 0
}

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" = 0 ] || skip "root is needed for the private network namespace"
  [ -f "$mingw/tolvar-portmap.exe" ] || skip "no mingw build at $mingw (scripts/test.sh mingw makes it)"
  command -v wine >/dev/null || skip "wine is not installed"
  start=$SECONDS
  status=0
  MINGW_BUILD=$mingw TOLVAR_NETNS_RPCBIND=0 timeout 600 "$root/tests/interop/run-in-netns.sh" "$here/portmap-wine.sh" \
    --inside || status=$?
  [ "$status" = 77 ] && skip "the namespace runner could not make its namespaces"
  [ "$status" = 0 ] && echo "portmap-wine: passed in $((SECONDS - start)) s" || echo "portmap-wine: FAILED ($status)" >&2
  exit "$status"
fi

# --- inside the namespace: nothing on port 111 ---
[ -n "${PORTMAP_WINE_TRACE:-}" ] && set -x
[ "${TOLVAR_INTEROP:-}" = 1 ] || { echo "portmap-wine: --inside runs only in the namespace runner" >&2; exit 2; }
# A private Wine server directory: Wine's sockets are made by its server, and
# a server from outside would put this stage's traffic on the host's network.
wine_dir=/tmp/.wine-$(id -u)
mkdir -p "$wine_dir" && chmod 700 "$wine_dir"
mount -t tmpfs -o mode=0700 tolvar-wine "$wine_dir"
prefix=$mingw/wine-portmap
wine_run=("$root/scripts/wine-run.sh" "$prefix")
work=$(mktemp -d)
pids=()
failed=0
catalogue_program=$((0x20061000))

cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  failed=$((failed + 1))
}
step() { echo "portmap-wine: $*"; }
# until rpcinfo -p answers (or stops answering, with "gone"), at most $1 s
wait_portmapper() {
  local seconds=$1 want=${2:-up} t
  for t in $(seq $((seconds * 10))); do
    if timeout 5 rpcinfo -p 127.0.0.1 >/dev/null 2>&1; then
      [ "$want" = up ] && return 0
    else
      [ "$want" = gone ] && return 0
    fi
    sleep 0.1
  done
  return 1
}

step "making the Wine prefix"
"${wine_run[@]}" cmd /c exit >/dev/null 2>&1

# --- 1. in a console ---------------------------------------------------
step "tolvar-portmap.exe --foreground"
"${wine_run[@]}" "$mingw/tolvar-portmap.exe" --foreground >"$work/console.log" 2>&1 &
pids+=($!)
wait_portmapper 60 || { cat "$work/console.log" >&2; fail "tolvar-portmap.exe did not answer rpcinfo"; exit 1; }
out=$(timeout 20 rpcinfo -p 127.0.0.1)
[ "$(echo "$out" | grep -c ' portmapper$')" = 6 ] || fail "rpcinfo -p: $out"
out=$(timeout 20 rpcinfo 127.0.0.1) || fail "rpcinfo (versions 3 and 4)"
echo "$out" | grep -q "100000    4    udp       0.0.0.0.0.111" || fail "rpcinfo: $out"
for p in -u -t; do
  for v in 2 3 4; do
    timeout 20 rpcinfo $p 127.0.0.1 100000 $v >/dev/null || fail "rpcinfo $p 100000 $v"
  done
done

step "the Windows server registers, the Windows client finds it"
"${wine_run[@]}" "$mingw/catalogue-server.exe" --portmapper >"$work/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  timeout 5 rpcinfo -p 127.0.0.1 2>/dev/null | awk -v p=$catalogue_program '$1==p && $3=="tcp" {f=1} END {exit !f}' && break
  sleep 0.1
done
timeout 20 rpcinfo -u 127.0.0.1 $catalogue_program 1 >/dev/null || fail "rpcinfo -u the Windows server"
for protocol in udp tcp; do
  timeout 60 "${wine_run[@]}" "$mingw/catalogue-client.exe" 127.0.0.1 $protocol >"$work/client.log" 2>&1 ||
    { cat "$work/client.log" >&2; fail "the Windows client over $protocol"; }
done
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
pids=()
wait_portmapper 20 gone || fail "the console portmapper did not go"

# --- 2. as a service ---------------------------------------------------
step "tolvar-portmap.exe install; sc query; sc start"
timeout 60 "${wine_run[@]}" "$mingw/tolvar-portmap.exe" install >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "install"; }
out=$(timeout 60 "${wine_run[@]}" sc query tolvar-portmap 2>&1) || fail "sc query after install: $out"
echo "$out" | grep -q "STOPPED" || fail "sc query after install: $out"
timeout 60 "${wine_run[@]}" sc start tolvar-portmap >"$work/start.log" 2>&1 || { cat "$work/start.log" >&2; fail "sc start"; }
wait_portmapper 60 || fail "the service did not answer rpcinfo"
timeout 20 rpcinfo -u 127.0.0.1 100000 4 >/dev/null || fail "rpcinfo -u against the service"
out=$(timeout 60 "${wine_run[@]}" sc query tolvar-portmap 2>&1)
echo "$out" | grep -q "RUNNING" || fail "sc query while it runs: $out"
step "sc stop; uninstall"
timeout 60 "${wine_run[@]}" sc stop tolvar-portmap >"$work/stop.log" 2>&1 || { cat "$work/stop.log" >&2; fail "sc stop"; }
wait_portmapper 30 gone || fail "the service still answers after sc stop"
timeout 60 "${wine_run[@]}" "$mingw/tolvar-portmap.exe" uninstall >"$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log" >&2; fail "uninstall"; }
if timeout 60 "${wine_run[@]}" sc query tolvar-portmap >/dev/null 2>&1; then fail "sc query still finds it"; fi

[ $failed = 0 ] || { echo "portmap-wine: $failed failure(s)" >&2; exit 1; }
step "all checks passed"
