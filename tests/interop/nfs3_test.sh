#!/usr/bin/env bash
# The example NFS version 3 server against Debian's NFS tools (libnfs-utils'
# nfs-ls, nfs-cat and nfs-cp, nfs-common's showmount, rpcinfo), with
# tolvar-portmap as the only portmapper. Runs inside run-in-netns.sh started
# with TOLVAR_NETNS_RPCBIND=0; ctest passes the programs' paths:
#   TOLVAR_PORTMAP, TOLVAR_NFS3_SERVER, TOLVAR_NFS3_PROBE, TOLVAR_NFS3_READ
set -u
portmap=${TOLVAR_PORTMAP:?}
server=${TOLVAR_NFS3_SERVER:?}
probe=${TOLVAR_NFS3_PROBE:?}
reader=${TOLVAR_NFS3_READ:?}
failures=0
pids=()
work=$(mktemp -d)
url=nfs://127.0.0.1/export

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok   $*"; }
stop_pid() {
  kill -TERM "$1" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  local p
  for p in "${pids[@]}"; do stop_pid "$p"; done
  rm -rf "$work"
}
trap cleanup EXIT

for tool in nfs-ls nfs-cat nfs-cp showmount rpcinfo; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: $tool is not installed (scripts/deps.sh installs libnfs-utils and nfs-common)"
    exit 1
  }
done

# --- the fixture -------------------------------------------------------
export_dir=$work/fixture/export
mkdir -p "$export_dir"/{sub,files,many,locked,swap,empty} "$work/fixture/outside"
echo public >"$export_dir/public.txt"
echo inner >"$export_dir/sub/inner.txt"
echo inside >"$export_dir/swap/inside.txt"
echo OUTSIDE-CONTENT >"$work/fixture/outside/secret.txt"
echo outside >"$work/fixture/outside/inside.txt"
echo private >"$export_dir/private.txt"
echo group >"$export_dir/group.txt"
echo hidden >"$export_dir/locked/hidden.txt"
mkdir "$export_dir/locked/deeper"
ln -s ../outside/secret.txt "$export_dir/leak"
ln -s / "$export_dir/rootlink"
sizes="0 1 4095 4096 4097 65535 65536 65537 1048579 20971520"
for size in $sizes; do head -c "$size" /dev/urandom >"$export_dir/files/f$size"; done
for i in $(seq -w 0 999); do : >"$export_dir/many/file-$i"; done
chmod -R a+rX "$work/fixture"
chown -R 1000:1000 "$export_dir/private.txt" "$export_dir/locked"
chmod 600 "$export_dir/private.txt"
chmod 700 "$export_dir/locked"
chown 1000:2000 "$export_dir/group.txt"
chmod 640 "$export_dir/group.txt"

# --- the portmapper and the server -------------------------------------
"$portmap" --foreground 2>"$work/portmap.log" &
pids+=($!)
for _ in $(seq 100); do rpcinfo -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.1; done
rpcinfo -p 127.0.0.1 >/dev/null 2>&1 || { echo "FAIL: tolvar-portmap did not answer"; cat "$work/portmap.log"; exit 1; }

server_pid=
start_server() { # OPTIONS...: waits until the portmapper maps NFS over TCP
  "$server" "$export_dir" --export-name /export "$@" >"$work/server.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  for _ in $(seq 100); do
    rpcinfo -p 127.0.0.1 2>/dev/null | awk '$1==100003 && $3=="tcp" {f=1} END {exit !f}' && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "FAIL: the server did not register ($*):"
  cat "$work/server.out"
  exit 1
}
stop_server() {
  stop_pid "$server_pid"
  for _ in $(seq 100); do
    rpcinfo -p 127.0.0.1 2>/dev/null | awk '$1==100003 {f=1} END {exit f}' && return 0
    sleep 0.1
  done
  fail "the server left its mappings behind"
}
# a server that died fails the test at once, with what it said: the tools
# would only retry until their time-outs
server_alive() {
  kill -0 "$server_pid" 2>/dev/null && return 0
  echo "FAIL: the server died:"
  cat "$work/server.out"
  exit 1
}
# tool output in $out, its status in $status
run() {
  server_alive
  out=$(timeout 120 "$@" 2>&1)
  status=$?
}

start_server

# --- registration and exports ------------------------------------------
udp_port=$(awk '/^udp port/ {print $3}' "$work/server.out")
tcp_port=$(awk '/^tcp port/ {print $3}' "$work/server.out")
listing=$(rpcinfo -p 127.0.0.1)
for row in "100003 3 udp $udp_port" "100003 3 tcp $tcp_port" "100005 1 udp $udp_port" "100005 1 tcp $tcp_port" \
  "100005 3 udp $udp_port" "100005 3 tcp $tcp_port"; do
  echo "$listing" | awk -v r="$row" '$1" "$2" "$3" "$4==r {f=1} END {exit !f}' && ok "rpcinfo -p maps $row" ||
    fail "rpcinfo -p does not map $row:"$'\n'"$listing"
done
run showmount -e 127.0.0.1
[ "$status" = 0 ] && echo "$out" | grep -qx '/export *(everyone)' && ok "showmount -e lists /export" ||
  fail "showmount -e: $out"

# --- listings match the folder -----------------------------------------
# nfs-ls prints: mode links uid gid size name; compare with what stat says
local_listing() { # FOLDER
  (cd "$1" && shopt -s nullglob && for f in *; do stat -c '%A %h %u %g %s %n' -- "$f"; done) | sort -k6
}
nfs_listing() { # URL
  timeout 120 nfs-ls "$1" 2>&1 | awk '{print $1, $2, $3, $4, $5, $6}' | sort -k6
}
for folder in "" /sub /files /empty; do
  theirs=$(local_listing "$export_dir$folder")
  server_alive
  ours=$(nfs_listing "$url$folder")
  [ "$ours" = "$theirs" ] && ok "nfs-ls of /export$folder matches the folder" ||
    fail "nfs-ls of /export$folder:"$'\n'"$ours"$'\n'"--- the folder:"$'\n'"$theirs"
done
count=$(timeout 120 nfs-ls "$url/many" | awk '$6 ~ /^file-[0-9]+$/' | sort -u -k6 | wc -l)
[ "$count" = 1000 ] && ok "nfs-ls lists a folder of 1,000 files whole" || fail "nfs-ls of many/: $count of 1000"

# --- contents come back byte for byte ----------------------------------
for size in $sizes; do
  f=$export_dir/files/f$size
  server_alive
  timeout 120 nfs-cat "$url/files/f$size" >"$work/cat.out" 2>"$work/cat.err"
  cmp -s "$work/cat.out" "$f" && ok "nfs-cat of $size bytes" || fail "nfs-cat of $size bytes: $(cat "$work/cat.err")"
  rm -f "$work/cp.out"
  run nfs-cp "$url/files/f$size" "$work/cp.out"
  cmp -s "$work/cp.out" "$f" && ok "nfs-cp of $size bytes" || fail "nfs-cp of $size bytes: $out"
done

# --- what is not there, and what is not to be had ------------------------
run nfs-cat "$url/missing"
[ "$status" != 0 ] && [[ "$out" == *NFS3ERR_NOENT* ]] && ok "a missing name is NFS3ERR_NOENT" ||
  fail "nfs-cat of a missing name: $out"
for path in leak "rootlink/etc/hostname" "sub/../../outside/secret.txt" "../outside/secret.txt"; do
  run nfs-cat "$url/$path"
  [ "$status" != 0 ] && [[ "$out" != *OUTSIDE-CONTENT* ]] && ok "nfs-cat of $path reads nothing outside" || fail "nfs-cat of $path: status $status: $out"
done
run nfs-ls "$url/rootlink"
[[ "$out" != *etc* ]] && ok "nfs-ls of a link to / lists nothing" || fail "nfs-ls of a link to /: $out"
run nfs-cat "$url/private.txt"
# libnfs asks ACCESS before it reads, and says so in its own words
[ "$status" != 0 ] && [[ "$out" == *"ACCESS denied"* || "$out" == *NFS3ERR_ACCES* ]] &&
  ok "root is nobody: a 0600 file is refused" ||
  fail "nfs-cat of a 0600 file as root: $out"
run nfs-cat "$url/private.txt?uid=1000&gid=1000"
[ "$status" = 0 ] && [ "$out" = private ] && ok "the owner's uid reads a 0600 file" ||
  fail "nfs-cat of a 0600 file as its owner: $out"

# --- what the tools never ask: the probe -------------------------------
server_alive
if timeout 120 "$probe" 127.0.0.1 /export "$work/fixture" >"$work/probe.out" 2>&1; then
  ok "the probe: $(grep -c '^ok' "$work/probe.out") checks"
else
  fail "the probe:"$'\n'"$(grep -v '^ok' "$work/probe.out")"
fi

# --- the pipelined reader: the same bytes one READ at a time and 32 at once
# (through the portmapper, and at the server's port given in the host text)
for size in 0 1 65537 1048579 20971520; do
  for n in 1 32; do
    server_alive
    rm -f "$work/read.out"
    host=127.0.0.1
    [ "$n" = 1 ] && host=127.0.0.1.$tcp_port
    run "$reader" --in-flight "$n" --output "$work/read.out" "$host" /export "files/f$size"
    [ "$status" = 0 ] && cmp -s "$work/read.out" "$export_dir/files/f$size" &&
      ok "tolvar-nfs3-read --in-flight $n of $size bytes" || fail "tolvar-nfs3-read --in-flight $n of $size bytes: $out"
  done
done
# READs of 5,000 bytes: the server's answers do not fall on the reader's ranges
run sh -c '"$0" --in-flight 7 --size 5000 127.0.0.1 /export files/f1048579 | cmp -s - "$1"' "$reader" \
  "$export_dir/files/f1048579"
[ "$status" = 0 ] && ok "tolvar-nfs3-read in READs of 5,000 bytes" || fail "tolvar-nfs3-read --size 5000: $out"
run "$reader" 127.0.0.1 /export missing
[ "$status" = 1 ] && [[ "$out" == *NFS3ERR_NOENT* ]] && ok "tolvar-nfs3-read of a missing name: NFS3ERR_NOENT" ||
  fail "tolvar-nfs3-read of a missing name: status $status: $out"
run "$reader" 127.0.0.1 /export private.txt
[ "$status" = 1 ] && [[ "$out" == *NFS3ERR_ACCES* ]] && ok "tolvar-nfs3-read as nobody of a 0600 file: NFS3ERR_ACCES" ||
  fail "tolvar-nfs3-read of a 0600 file as root: status $status: $out"
run "$reader" --uid 1000 --gid 1000 127.0.0.1 /export private.txt
[ "$status" = 0 ] && [ "$out" = private ] && ok "tolvar-nfs3-read as the owner of a 0600 file" ||
  fail "tolvar-nfs3-read of a 0600 file as its owner: $out"
run "$reader" 127.0.0.1 /export sub
[ "$status" = 1 ] && [[ "$out" == *"not a regular file"* ]] && ok "tolvar-nfs3-read of a folder is refused" ||
  fail "tolvar-nfs3-read of a folder: status $status: $out"

# --- options: root unsquashed; 64 KiB record buffers ---------------------
stop_server
start_server --no-root-squash
run nfs-cat "$url/private.txt"
[ "$status" = 0 ] && [ "$out" = private ] && ok "--no-root-squash: root reads a 0600 file" ||
  fail "--no-root-squash: $out"
stop_server
start_server --record-buffer 65536 --max-transfer 1048576
timeout 120 nfs-cat "$url/files/f20971520" >"$work/cat.out" 2>"$work/cat.err"
cmp -s "$work/cat.out" "$export_dir/files/f20971520" && ok "64 KiB record buffers, 1 MiB reads: 20 MiB" ||
  fail "20 MiB with 64 KiB record buffers: $(cat "$work/cat.err")"
run "$reader" --in-flight 4 --size 1048576 --output "$work/read.out" 127.0.0.1 /export files/f20971520
[ "$status" = 0 ] && cmp -s "$work/read.out" "$export_dir/files/f20971520" &&
  ok "tolvar-nfs3-read, 64 KiB record buffers, 4 READs of 1 MiB in flight: 20 MiB" ||
  fail "tolvar-nfs3-read of 20 MiB in 1 MiB READs: $out"
stop_server

if [ $failures -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "nfs3: all checks passed"
