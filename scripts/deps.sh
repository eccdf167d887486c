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
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
