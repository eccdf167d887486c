#!/usr/bin/env bash
# rpcgen's output for the interface files Debian installs (rpcsvc-proto's,
# libtirpc-dev's and libnsl-dev's .x, read where they are installed), in its
# default, -N and -M forms, compiled unchanged against the classic folder.
#   rpcgen_corpus.sh WORK CC [--windows] -- CFLAGS...
# Every generated file that compiles cleanly against libtirpc (with the host
# compiler, -Wall -Werror, less the two warnings rpcgen's own output always
# raises) must compile cleanly with CC and CFLAGS too. With --windows, files
# that pass through headers or names of the GNU C library or that collide
# with a name of the Windows headers are listed with the reason and skipped.
# Exits 0 when none failed, 1 otherwise, 77 when rpcgen or the files are
# missing.
set -u
work=$1 cc=$2
shift 2
windows=0
[ "${1:-}" = --windows ] && { windows=1; shift; }
[ "${1:-}" = -- ] && shift
cflags=("$@")
warnings=(-Wall -Werror -Wno-unused-variable -Wno-unknown-pragmas)

command -v rpcgen >/dev/null || { echo "rpcgen is not installed"; exit 77; }
mapfile -t sources < <(ls /usr/include/rpcsvc/*.x /usr/include/tirpc/rpcsvc/*.x 2>/dev/null)
[ ${#sources[@]} -gt 0 ] || { echo "no interface files under /usr/include"; exit 77; }
reference=0
[ -d /usr/include/tirpc ] && command -v cc >/dev/null && reference=1

rm -rf "$work"
mkdir -p "$work/x"
cp "${sources[@]}" "$work/x/" # side by side, so that one may include another

total=0 passed=0 skipped=0 failed=0 theirs=0
for mode in default N M; do
  flag=
  [ $mode = default ] || flag=-$mode
  dir=$work/$mode
  mkdir -p "$dir"
  cp "$work"/x/*.x "$dir/"
  for x in "$dir"/*.x; do
    (cd "$dir" && rpcgen $flag "$(basename "$x")" >/dev/null 2>&1) || echo "note: rpcgen $flag $(basename "$x") failed"
  done
  for c in "$dir"/*.c; do
    name=$mode/$(basename "$c")
    total=$((total + 1))
    if [ $reference = 1 ] && ! cc -c "${warnings[@]}" -I/usr/include/tirpc -I"$dir" -o /dev/null "$c" >/dev/null 2>&1; then
      theirs=$((theirs + 1))
      echo "not counted: $name does not build against libtirpc either"
      continue
    fi
    if "$cc" -c "${warnings[@]}" "${cflags[@]}" -I"$dir" -o /dev/null "$c" >"$work/out" 2>&1; then
      passed=$((passed + 1))
      continue
    fi
    reason=
    if [ $windows = 1 ]; then
      missing=$(sed -n "s/.*fatal error: \([^:]*\): No such file.*/\1/p" "$work/out" | head -1)
      if [ -n "$missing" ]; then
        reason="it includes <$missing>, which Windows lacks"
      elif grep -q "__THROW" "$work/out"; then
        reason="it declares with the GNU C library's __THROW"
      elif ! grep 'error:' "$work/out" | grep -qv '" redefined'; then
        reason="it redefines $(sed -n 's/.*error: "\([^"]*\)" redefined.*/\1/p' "$work/out" | head -1), a name of the Windows headers"
      fi
    fi
    if [ -n "$reason" ]; then
      skipped=$((skipped + 1))
      echo "skipped: $name: $reason"
    else
      failed=$((failed + 1))
      echo "FAILED: $name"
      cat "$work/out"
    fi
  done
done
echo "$total generated files: $passed built, $skipped skipped, $failed failed, $theirs not counted"
[ $failed = 0 ] && [ $passed -gt 0 ]
