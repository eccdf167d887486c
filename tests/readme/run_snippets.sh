#!/usr/bin/env bash
# Builds and runs the C blocks of the README, so that they stay as written.
#   run_snippets.sh README CC INCLUDE_DIR LIBRARY_DIR RPCINFO [CFLAGS...]
# A block with a main is a program; any other block is a fragment and runs
# inside a small main. The program that calls svc_run is the server: it is
# started first, with its output in a file (its ports must appear there
# while it serves); tolvar-rpcinfo then asks it for procedure 0, every other
# program runs against it as the README says to run a client (PORT udp, PORT
# tcp, with the ports the server printed), and every fragment once as
# written (UDP) and once over TCP, with the README's port 40000 replaced by
# the server's; at last it is stopped with SIGTERM and must return 0.
set -u
readme=$1 cc=$2 include=$3 libdir=$4 rpcinfo=$5
shift 5
work=$(mktemp -d)
server_pid=
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
cleanup() {
  [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# one file per ```c block
awk -v dir="$work" '
  /^```c[ \t]*$/ { n++; file = sprintf("%s/block%d.c", dir, n); inside = 1; next }
  /^```/ && inside { inside = 0; close(file); next }
  inside { print > file }
' "$readme"
blocks=("$work"/block*.c)
[ -f "${blocks[0]}" ] || { echo "FAIL: no C blocks in $readme"; exit 1; }

compile() { # SOURCE OUTPUT
  "$cc" -std=gnu11 -Wall -Wextra -Werror "${@:3}" -I"$include" "$1" -o "$2" -L"$libdir" -ltolvar32 \
    -Wl,-rpath,"$libdir" 2>"$work/cc.err" || { fail "$1 does not build: $(cat "$work/cc.err")"; return 1; }
}

server= clients=() fragments=()
for block in "${blocks[@]}"; do
  if grep -q 'int main' "$block"; then
    compile "$block" "${block%.c}" "$@" || continue
    if grep -q 'svc_run' "$block"; then server=${block%.c}; else clients+=("${block%.c}"); fi
  else
    # a fragment: inside a main, with the headers it may use
    { printf '#include <stdio.h>\n#include <tolvar/rpc.h>\nint main(void) {\n'; cat "$block"; printf '}\n'; } \
      >"${block%.c}_main.c"
    fragments+=("${block%.c}_main.c")
  fi
done
[ -n "$server" ] || { fail "no server block (one that calls svc_run)"; exit 1; }

"$server" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q 'udp port' "$work/server.out" && break; sleep 0.1; done
read -r udp_port tcp_port < <(sed -n 's/.*udp port \([0-9]*\), tcp port \([0-9]*\).*/\1 \2/p' "$work/server.out")
[ -n "${udp_port:-}" ] || { fail "the server's ports did not reach its output file: $(cat "$work/server.out")"; exit 1; }

out=$(timeout 30 "$rpcinfo" -u "127.0.0.1.$udp_port" 0x20000099 1 2>&1)
case "$out" in *"ready and waiting"*) ;; *) fail "tolvar-rpcinfo -u: $out" ;; esac

for client in "${clients[@]}"; do
  for transport in udp tcp; do
    port=$udp_port
    [ $transport = tcp ] && port=$tcp_port
    out=$(timeout 60 "$client" "$port" "$transport" 2>&1) || fail "$(basename "$client") $port $transport: $out"
    echo "$(basename "$client") $port $transport: $out"
  done
done

for fragment in "${fragments[@]}"; do
  for transport in udp tcp; do
    port=$udp_port
    [ $transport = tcp ] && port=$tcp_port
    variant=${fragment%.c}_$transport.c
    sed -e "s/127\.0\.0\.1\.40000/127.0.0.1.$port/g" -e "s/\"udp\"/\"$transport\"/g" "$fragment" >"$variant"
    compile "$variant" "${variant%.c}" "$@" || continue
    out=$(timeout 60 "${variant%.c}" 2>&1) || fail "$(basename "$fragment") over $transport: $out"
    echo "$(basename "$fragment") over $transport: $out"
  done
done

kill -TERM "$server_pid"
status=
for _ in $(seq 100); do
  kill -0 "$server_pid" 2>/dev/null || { wait "$server_pid"; status=$?; break; }
  sleep 0.1
done
[ "$status" = 0 ] || fail "the server did not stop cleanly on SIGTERM (status ${status:-still running})"
server_pid=
[ $failures = 0 ] && echo "README blocks: ${#blocks[@]} built and run"
exit $((failures > 0))
