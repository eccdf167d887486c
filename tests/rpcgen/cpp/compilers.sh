#!/usr/bin/env bash
# The C++ back end's headers compile without a warning as C++17 and C++20,
# with GCC, Clang and mingw-w64 (-Wall -Wextra -pedantic): showcase.x and
# constructs.x with each, the interface files Debian installs (those it
# accepts) with the first as C++17 and the last as C++20.
#   compilers.sh TOLVAR_RPCGEN INCLUDE_DIR TESTS_RPCGEN_DIR
set -uo pipefail
rpcgen=$1
include=$2
tests=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
compilers=()
# and mingw-w64, for the DLL's programs
for c in g++ clang++ i686-w64-mingw32-g++-posix; do command -v $c >/dev/null && compilers+=($c); done
files=("$tests/run/showcase.x" "$tests/differential/constructs.x")
for f in /usr/include/rpcsvc/*.x /usr/include/tirpc/rpcsvc/*.x; do [ -f "$f" ] && files+=("$f"); done
rc=0
checked=0
for x in "${files[@]}"; do
  base=$(basename "$x" .x)
  mkdir -p "$work/$base"
  # the file's name is the namespace, unless the C library takes it (crypt())
  space=()
  [ "$base" = crypt ] && space=(--cpp-namespace crypt_prot)
  if ! "$rpcgen" --cpp-header "${space[@]}" -o "$work/$base/$base.hpp" --include-dir "$(dirname "$x")" "$x" \
    2>"$work/$base/err"; then
    echo "skipped $base: $(head -1 "$work/$base/err")"
    continue
  fi
  echo "#include \"$base.hpp\"" >"$work/$base/use.cpp"
  # every compiler and standard for the project's own files, which hold
  # every construct; the installed ones by one of each
  pairs=()
  for c in "${compilers[@]}"; do for std in c++17 c++20; do pairs+=("$c:$std"); done; done
  case "$x" in
  "$tests"/*) ;;
  *) pairs=("${compilers[0]}:c++17" "${compilers[-1]}:c++20") ;;
  esac
  for pair in "${pairs[@]}"; do
    c=${pair%%:*}
    std=${pair#*:}
    {
      if ! $c -std=$std -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$include" -I"$work/$base" \
        "$work/$base/use.cpp" 2>"$work/$base/log"; then
        echo "$base: $c -std=$std:"
        head -20 "$work/$base/log"
        rc=1
      fi
      checked=$((checked + 1))
    }
  done
done
echo "compiled $checked times with ${compilers[*]}"
exit $rc
