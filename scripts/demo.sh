#!/usr/bin/env bash
# The first thing to run: builds the library and the catalogue example, starts
# the example server, calls it with the example client over UDP and over TCP,
# and stops the server again.
#   scripts/demo.sh               the server registers locally only and prints
#                                 its ports; the client calls a.b.c.d.port
#   scripts/demo.sh --portmapper  the server registers with the portmapper
#                                 running on this machine; the client asks it.
#                                 When none runs, it starts tolvar-portmap (as
#                                 root; otherwise it says what to run) and
#                                 stops it afterwards.
# On a fresh Debian machine, as root, it first installs what the build needs.
set -euo pipefail
cd "$(dirname "$0")/.."

use_portmapper=0
case "${1:-}" in
"") ;;
--portmapper) use_portmapper=1 ;;
*)
  echo "usage: $0 [--portmapper]" >&2
  exit 2
  ;;
esac

# only what this build needs, not the whole test suite's list
source scripts/deps.sh
tolvar_install_missing cmake ninja-build g++

build=build/demo
echo "== building into $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVAR_TESTS=OFF >/dev/null
cmake --build "$build" --target catalogue-server catalogue-client tolvar-rpcinfo tolvar-portmap >/dev/null
server=$build/examples/c/catalogue-server
client=$build/examples/c/catalogue-client
rpcinfo=$build/tools/tolvar-rpcinfo
portmap=$build/tools/portmap/tolvar-portmap

portmap_pid=
portmap_log=
stop_portmap() {
  if [ -n "$portmap_pid" ]; then
    echo "== stopping tolvar-portmap (pid $portmap_pid)"
    kill -TERM "$portmap_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$portmap_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$portmap_pid" 2>/dev/null || true
    wait "$portmap_pid" 2>/dev/null || true
    portmap_pid=
    sed 's/^/   | /' "$portmap_log"
    rm -f "$portmap_log"
  fi
}

if [ $use_portmapper = 1 ]; then
  if ! "$rpcinfo" -p 127.0.0.1 >/dev/null 2>"$build/portmapper.err"; then
    echo "== no portmapper runs on this machine ($(cat "$build/portmapper.err"))"
    if [ "$(id -u)" != 0 ]; then
      echo "   port 111 needs root: run $0 --portmapper as root, or start one first:" >&2
      echo "   sudo $portmap          (the project's own, tolvar-portmap)" >&2
      echo "   sudo apt-get install rpcbind   (Debian's)" >&2
      exit 1
    fi
    echo "== starting tolvar-portmap, the project's own portmapper ($portmap --foreground)"
    portmap_log=$(mktemp)
    "$portmap" --foreground 2>"$portmap_log" &
    portmap_pid=$!
    for _ in $(seq 50); do
      "$rpcinfo" -p 127.0.0.1 >/dev/null 2>&1 && break
      kill -0 "$portmap_pid" 2>/dev/null || break
      sleep 0.1
    done
    if ! "$rpcinfo" -p 127.0.0.1 >/dev/null 2>&1; then
      echo "== tolvar-portmap did not start:" >&2
      cat "$portmap_log" >&2
      exit 1
    fi
  fi
  server_args=(--portmapper)
else
  server_args=()
fi

log=$(mktemp)
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    echo "== stopping the server (pid $server_pid)"
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
    sed 's/^/   | /' "$log"
  fi
  rm -f "$log"
}
trap 'stop_server; stop_portmap' EXIT

echo "== starting the catalogue server ${server_args[*]:-(registered locally only)}"
"$server" "${server_args[@]}" >"$log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^tcp port' "$log" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q '^tcp port' "$log"; then
  echo "== the server did not start:" >&2
  cat "$log" >&2
  exit 1
fi
udp_port=$(awk '/^udp port/ {print $3}' "$log")
tcp_port=$(awk '/^tcp port/ {print $3}' "$log")
echo "   server pid $server_pid, UDP port $udp_port, TCP port $tcp_port"

status=0
for protocol in udp tcp; do
  if [ $use_portmapper = 1 ]; then
    host=127.0.0.1 # the client asks the portmapper for the port
  elif [ $protocol = udp ]; then
    host=127.0.0.1.$udp_port
  else
    host=127.0.0.1.$tcp_port
  fi
  echo "== $client $host $protocol"
  "$client" "$host" $protocol || status=1
done
if [ $use_portmapper = 1 ]; then
  echo "== what the portmapper lists ($rpcinfo -p)"
  "$rpcinfo" -p 127.0.0.1 || true
fi

stop_server
stop_portmap
if [ $status = 0 ]; then
  echo "== done"
else
  echo "== a call failed" >&2
fi
exit $status
