#!/usr/bin/env bash
# Installs, quietly, the Debian packages the build and the suite need and
# that are not there yet. Sourced by test.sh and demo.sh; a no-op when all
# are present or when not root (then a missing package is reported).
tolvar_packages=(
  cmake ninja-build g++ clang clang-format python3 pkg-config util-linux procps
  libgtest-dev googletest libbenchmark-dev libtirpc-dev libclang-rt-14-dev
  rpcbind tshark iproute2 nftables gnuplot-nox
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine wine32:i386
  libnfs-utils nfs-common
)

tolvar_install_missing() {
  local missing=() p
  for p in "${tolvar_packages[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages (run as root to install them): ${missing[*]}" >&2
    return 0
  fi
  echo "installing: ${missing[*]}"
  for p in "${missing[@]}"; do
    case "$p" in *:i386)
      dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386 ;;
    esac
  done
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  # Packages with daemons (rpcbind, nfs-common's statd) must not start them
  # on this machine's network: the tests run their own inside namespaces.
  # Debian's way is a policy-rc.d that says no, kept only for the install.
  local policy=/usr/sbin/policy-rc.d made_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$policy" && chmod 755 "$policy" && made_policy=1
  fi
  local status=0
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
  if [ -n "$made_policy" ]; then rm -f "$policy"; fi
  return $status
}
