#!/usr/bin/env bash
# Benchmarks, side by side: this library, the platform's ONC RPC library
# (libtirpc) and the plain-socket or plain-loop limit, interleaved in rounds.
#   scripts/bench.sh            full run: prints the table, writes
#                               bench/results/latest.json and latest.png and
#                               the table in README.md's Performance section
#   scripts/bench.sh --smoke    every workload for a moment; judges nothing and
#                               writes only into the build directory
#   scripts/bench.sh --only 'read.tcp.*,call.*'
#                               those rows only (keys or patterns); writes
#                               into the build directory, not the README
#   scripts/bench.sh --list     the rows' keys and titles
# Extra arguments go to bench/harness.py (--rounds N, --seconds S).
# As root the run happens in a private network namespace (loopback only).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${TOLVAR_BENCH_BUILD:-$root/build/bench}
smoke=0
partial=0
args=()
for a in "$@"; do
  case "$a" in
  --smoke) smoke=1 ;;
  --only | --only=* | --list)
    partial=1
    args+=("$a")
    ;;
  *) args+=("$a") ;;
  esac
done

# What the run needs, checked (as root: installed, as the test command
# does) before it measures anything: a full run draws its chart with gnuplot
# at the end, and as root the portmapper rows start Debian's rpcbind inside
# the run's own network namespace.
source scripts/deps.sh
needs=(cmake:cmake ninja:ninja-build g++:g++ python3:python3 pkg-config:pkg-config)
[ $smoke = 0 ] && [ $partial = 0 ] && needs+=(gnuplot:gnuplot-nox)
[ "$(id -u)" = 0 ] && needs+=(rpcbind:rpcbind unshare:util-linux ip:iproute2)
packages=(libtirpc-dev libbenchmark-dev)
for n in "${needs[@]}"; do packages+=("${n#*:}"); done
tolvar_install_missing "${packages[@]}"
for n in "${needs[@]}"; do
  command -v "${n%%:*}" >/dev/null || PATH=$PATH:/usr/sbin:/sbin command -v "${n%%:*}" >/dev/null || {
    echo "bench.sh: ${n%%:*} is needed (Debian package ${n#*:}: $(tolvar_package_reason "${n#*:}")); nothing measured" >&2
    exit 1
  }
done

targets=(bench_server_ours bench_client_ours bench_async_ours bench_xdr_ours bench_alloc_ours bench_raw_server bench_load
  bench_server_tirpc bench_client_tirpc bench_xdr_tirpc bench_alloc_tirpc bench_pmap_client_tirpc tolvar-portmap
  bench_rpcgen_ours bench_rpcgen_cpp bench_rpcgen_tirpc tolvar-nfs3-server tolvar-nfs3-read)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVAR_BENCH=ON -DTOLVAR_WERROR=ON >/dev/null
cmake --build "$build" --target "${targets[@]}" >/dev/null

if [ $smoke = 1 ]; then
  out=$build/smoke.json
  harness=(python3 "$root/bench/harness.py" --bin "$build/bench" --out "$out" --smoke "${args[@]}")
elif [ $partial = 1 ]; then
  out=$build/partial.json
  harness=(python3 "$root/bench/harness.py" --bin "$build/bench" --out "$out" --table "$build/partial.md" "${args[@]}")
else
  mkdir -p bench/results
  out=$root/bench/results/latest.json
  harness=(python3 "$root/bench/harness.py" --bin "$build/bench" --out "$out" --table "$build/latest.md" "${args[@]}")
fi

# A private network namespace keeps every benchmark socket off the host's
# network; without root the host's loopback serves. TOLVAR_BENCH_NETNS names
# it, so that rows which need one (rpcbind owns port 111) know they are in it.
if [ "$(id -u)" = 0 ] && unshare --net true 2>/dev/null; then
  unshare --net bash -c 'ip link set lo up && TOLVAR_BENCH_NETNS=$(readlink /proc/self/ns/net) exec "$@"' \
    bash "${harness[@]}"
else
  "${harness[@]}"
fi

if [ $smoke = 1 ] || [ $partial = 1 ]; then exit 0; fi
python3 "$root/bench/chart.py" "$out" "$root/bench/results/latest.png"
python3 "$root/bench/readme.py" "$root/README.md" "$build/latest.md" "$out" "$(nproc)" \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "wrote $out, bench/results/latest.png and README.md's Performance section"
