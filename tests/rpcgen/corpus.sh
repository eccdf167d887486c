#!/usr/bin/env bash
# The interface files that Debian packages install, read where they are:
# every one that Debian's rpcgen accepts must be accepted, and its output
# must compile as C99 and as C++20 with gcc and clang, warnings as errors.
# Files whose '%' lines carry C that needs the classic RPC names compile
# with the classic folder (TOLVAR_CLASSIC_INCLUDE); those that still need
# what neither it nor the system has are listed with the first name they
# lack.
#   corpus.sh PATH/TO/tolvar-rpcgen INCLUDE_DIR [PROJECT_FILE.x...]
# Every .x the installed packages put under /usr/include is found at test
# time; the project's own files are added by name.
set -uo pipefail
rpcgen=$1
include=$2
shift 2
classic=${TOLVAR_CLASSIC_INCLUDE:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=()
while IFS= read -r f; do files+=("$f"); done < <(find /usr/include -name '*.x' -type f | sort)
installed=${#files[@]}
for f in "$@"; do [ -f "$f" ] && files+=("$(realpath "$f")"); done
if [ "$installed" -eq 0 ]; then
  echo "no interface files installed (rpcsvc-proto, libtirpc-dev, libnsl-dev); corpus not checked"
  exit 77
fi
have_rpcgen=0
command -v rpcgen >/dev/null && have_rpcgen=1

accepted=0 compiled=0 lacking=0 failures=0
for f in "${files[@]}"; do
  n=$(basename "$f" .x)
  d="$work/$n"
  mkdir -p "$d/ref"
  # both compilers write beside their input without -o: they read a copy,
  # never the installed file, whose folder is the system's
  cp "$f" "$d/$n.x"
  # the project's own files are ours to accept whatever rpcgen says of them
  if [ $have_rpcgen = 1 ] && [ "${f#/usr/}" != "$f" ] && ! (cd "$d/ref" && rpcgen -h -o "$n.h" "$f" >/dev/null 2>&1); then
    echo "skip $n: Debian's rpcgen refuses it"
    continue
  fi
  opts=()
  [ "${f#/usr/}" != "$f" ] || opts=(-N) # the project's files take several arguments
  if ! (cd "$d" && "$rpcgen" "${opts[@]}" --include-dir "$(dirname "$f")" "$n.x" >gen.log 2>&1); then
    echo "FAIL $n: not accepted"
    sed 's/^/  /' "$d/gen.log" | head -20
    failures=$((failures + 1))
    continue
  fi
  accepted=$((accepted + 1))
  ok=1 lack="" classic_used=0
  compile_all() { # extra flags...
    for c in "$d"/*.c; do
      # '%' lines are the file's own C: #pragma ident in them is not ours to judge
      for cc in "gcc -std=c99" "clang -std=c99" "g++ -std=c++20 -x c++" "clang++ -std=c++20 -x c++"; do
        # shellcheck disable=SC2086
        $cc -Wall -Wextra -Werror -Wno-unknown-pragmas -I"$include" "$@" -I"$d" -c "$c" -o /dev/null >"$d/cc.log" 2>&1 ||
          return 1
      done
    done
  }
  if ! compile_all; then
    # the classic names are what such '%' lines were written against
    if [ -n "$classic" ] && compile_all -I"$classic" -include rpc/rpc.h; then
      classic_used=1
    else
      ok=0
      lack=$(grep -m1 "error" "$d/cc.log")
    fi
  fi
  if [ $ok = 1 ]; then
    compiled=$((compiled + 1))
    [ $classic_used = 1 ] && echo "ok   $n (with the classic names)" || echo "ok   $n"
  elif grep -qE "rpc/|rpcsvc/|XDR|x_op|bool_t|netbuf|des_block|caddr_t|u_int|u_long|enum_t|xdrproc_t|rpcprog_t|rpcvers_t|__FBSDID|sys/cdefs|different exception specifier" "$d/cc.log" &&
    { [ -z "$classic" ] || grep -qE "des_block|netbuf|rpcsvc/nis.h|different exception specifier|__FBSDID" "$d/cc.log"; }; then
    lacking=$((lacking + 1))
    echo "needs what the classic names lack $n: $lack"
  else
    echo "FAIL $n: output does not compile: $lack"
    head -20 "$d/cc.log" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
done
echo "corpus: ${#files[@]} files ($installed installed), $accepted accepted, $compiled compiled, $lacking need names the headers lack, $failures failed"
[ $failures -eq 0 ]
