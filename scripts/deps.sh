#!/usr/bin/env bash
# The Debian packages the build and the suite need, each with why. Sourced
# by test.sh and demo.sh. tolvar_install_missing [package...] checks the
# named packages (all of the list when none are named), says which are
# missing and why, and then:
#   TOLVAR_NO_INSTALL=1   installs nothing and stops (status 1)
#   not root              installs nothing and goes on (the build may fail)
#   root                  says what it is about to do, then installs them
# One package a line, then its reason; add yours on a line of its own.
tolvar_package_list='
cmake                           the build
ninja-build                     the build (the presets generate Ninja files)
g++                             the Linux build
clang                           the fuzzing stage (libFuzzer)
libclang-rt-14-dev              the fuzzing stage (clang'\''s fuzzer and sanitizer runtimes)
clang-format                    the format stage
python3                         the benchmark harness and the test helpers
pkg-config                      the install test (pkg-config tolvar32)
util-linux                      unshare: tests in network namespaces of their own
procps                          kill and ps, with which the suites stop and watch what they start
iproute2                        ip: the loopback and links of those namespaces
nftables                        nft: the tests that drop or delay packets inside their namespace
libgtest-dev                    the unit tests (GoogleTest)
googletest                      the unit tests (GoogleMock)
libbenchmark-dev                the benchmarks
libtirpc-dev                    the peers and baselines written against the platform'\''s ONC RPC library
rpcbind                         a standard portmapper and rpcinfo to talk to
tshark                          the tests that decode what went on the wire
gnuplot-nox                     the benchmarks'\'' chart (scripts/bench.sh)
g++-mingw-w64-i686-posix        the Windows build (C++)
gcc-mingw-w64-i686-posix        the Windows build (C)
binutils-mingw-w64-i686         the Windows build (linker, resource compiler)
wine                            the Windows tests, run under Wine
wine32:i386                     the Windows tests (32-bit Wine; adds the i386 architecture)
libnfs-utils                    the test of examples/nfs3: nfs-ls, nfs-cat, nfs-cp
nfs-common                      the test of examples/nfs3: showmount
'

# The reason given for a package, or nothing.
tolvar_package_reason() {
  awk -v p="$1" '$1 == p { $1 = ""; sub(/^ +/, ""); print; exit }' <<<"$tolvar_package_list"
}

tolvar_install_missing() {
  local wanted=("$@") missing=() p
  if [ ${#wanted[@]} -eq 0 ]; then
    mapfile -t wanted < <(awk 'NF { print $1 }' <<<"$tolvar_package_list")
  fi
  if ! command -v dpkg-query >/dev/null; then
    echo "not a Debian system: cannot check for the packages; the build needs: ${wanted[*]}" >&2
    return 0
  fi
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "missing Debian packages, and what needs them:" >&2
  for p in "${missing[@]}"; do
    printf '  %-30s %s\n' "$p" "$(tolvar_package_reason "$p")" >&2
  done
  local i386=0
  for p in "${missing[@]}"; do
    case "$p" in *:i386) dpkg --print-foreign-architectures | grep -qx i386 || i386=1 ;; esac
  done
  if [ "${TOLVAR_NO_INSTALL:-0}" = 1 ]; then
    echo "TOLVAR_NO_INSTALL=1: installing nothing; install them (apt-get install ${missing[*]}) or unset it" >&2
    exit 1
  fi
  if [ "$(id -u)" != 0 ]; then
    echo "not root: installing nothing (as root they are installed; TOLVAR_NO_INSTALL=1 stops instead)" >&2
    return 0
  fi
  echo "installing them now with apt-get (TOLVAR_NO_INSTALL=1 stops instead):" >&2
  [ $i386 = 1 ] && echo "  dpkg --add-architecture i386   (for the 32-bit packages)" >&2
  echo "  apt-get update" >&2
  echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
  [ $i386 = 1 ] && dpkg --add-architecture i386
  export DEBIAN_FRONTEND=noninteractive
  # Packages with daemons (rpcbind, nfs-common's statd) must not start them
  # on this machine's network: the tests run their own inside namespaces.
  # Debian's way is a policy-rc.d that says no, kept only for the install.
  local policy=/usr/sbin/policy-rc.d made_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && made_policy=1
  fi
  local log status=0
  log=$(mktemp)
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1 || status=$?
  if [ -n "$made_policy" ]; then rm -f "$policy"; fi
  if [ $status != 0 ]; then
    cat "$log" >&2
    rm -f "$log"
    echo "apt-get failed: the packages above are still missing" >&2
    exit 1
  fi
  rm -f "$log"
  echo "installed: ${missing[*]}" >&2
}
