#!/usr/bin/env bash
# The scripts say what they lack before they do any work:
#  - deps.sh with TOLVAR_NO_INSTALL=1 names each missing package with its
#    reason and stops with status 1, installing nothing;
#  - the README's table of packages names every package deps.sh lists;
#  - bench.sh on a machine without gnuplot stops before it builds or
#    measures anything (it used to die after the whole run, at the chart).
# Commands come from a folder of links to everything but what is taken away.
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

out=$(cd "$root" && TOLVAR_NO_INSTALL=1 bash -c 'source scripts/deps.sh; tolvar_install_missing cmake no-such-package-tolvar; echo went on' 2>&1)
status=$?
[ $status = 1 ] || fail "deps.sh with TOLVAR_NO_INSTALL=1: status $status, expected 1"
grep -q '^  no-such-package-tolvar' <<<"$out" || fail "deps.sh does not name the missing package: $out"
grep -q 'TOLVAR_NO_INSTALL=1: installing nothing' <<<"$out" || fail "deps.sh does not say it installs nothing: $out"
grep -q 'went on' <<<"$out" && fail "deps.sh went on after TOLVAR_NO_INSTALL=1 and a missing package"
grep -q '^  cmake' <<<"$out" && fail "deps.sh names an installed package as missing: $out"

# the README's table names every package of the list
for p in $(awk 'NF { print $1 }' <<<"$(cd "$root" && bash -c 'source scripts/deps.sh; echo "$tolvar_package_list"')"); do
  grep -q "^|.*\`$p\`" "$root/README.md" || fail "README.md's package table lacks $p (scripts/deps.sh lists it)"
done

# every command bench.sh could reach for, except gnuplot
mkdir "$work/bin"
for c in bash sh env dirname readlink cat awk grep sed id dpkg dpkg-query mktemp rm cut nproc cmake ninja g++ cc \
  c++ python3 pkg-config rpcbind unshare ip; do
  p=$(PATH=$PATH:/usr/sbin:/sbin command -v "$c") && ln -s "$p" "$work/bin/$c"
done
out=$(cd "$root" && PATH=$work/bin TOLVAR_BENCH_BUILD=$work/build bash scripts/bench.sh 2>&1)
status=$?
[ $status = 1 ] || fail "bench.sh without gnuplot: status $status, expected 1: $out"
grep -q 'gnuplot is needed (Debian package gnuplot-nox' <<<"$out" || fail "bench.sh does not say it needs gnuplot: $out"
[ -e "$work/build" ] && fail "bench.sh without gnuplot configured a build before it stopped"
# a smoke pass draws no chart and does not need it
grep -q gnuplot <<<"$(cd "$root" && PATH=$work/bin TOLVAR_BENCH_BUILD=$work/smoke timeout 5 bash scripts/bench.sh --smoke --list 2>&1)" &&
  fail "bench.sh --smoke asks for gnuplot"
exit $failed
