#!/usr/bin/env bash
# The compiler's command line: which files each option writes, and the exit
# status of usage errors, input errors and unreadable files.
#   cli.sh PATH/TO/tolvar-rpcgen
set -uo pipefail
rpcgen=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
check() { # description, expected status, command...
  local what=$1 want=$2
  shift 2
  "$@" >out.txt 2>err.txt
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: exit $got, expected $want"
    sed 's/^/  /' err.txt
    failures=$((failures + 1))
  fi
}
files() { # description, expected file list
  local got
  got=$(ls | grep -v -e '^out.txt$' -e '^err.txt$' -e '\.x$' | sort | tr '\n' ' ')
  if [ "$got" != "$2" ]; then
    echo "FAIL: $1: wrote '$got', expected '$2'"
    failures=$((failures + 1))
  fi
  ls | grep -v '\.x$' | xargs -r rm -f
}

cat >p.x <<'X'
const MAX = 8;
struct pair { int a; int b; };
program PAIRS { version ONE { int SUM(pair) = 1; } = 1; } = 0x20000123;
X
printf 'struct only { int a; };\n' >types.x

check "all four files" 0 "$rpcgen" p.x
files "all four files" "p.h p_clnt.c p_svc.c p_xdr.c "
mkdir in
cp p.x in/
check "beside the input" 0 "$rpcgen" in/p.x
[ "$(cd in && ls | tr '\n' ' ')" = "p.h p.x p_clnt.c p_svc.c p_xdr.c " ] ||
  { echo "FAIL: without -o the files went elsewhere than beside the input: $(ls in)"; failures=$((failures + 1)); }
grep -q '#include "p.h"' in/p_xdr.c || { echo "FAIL: the filters do not include their header by its name"; failures=$((failures + 1)); }
rm -rf in
files "beside the input: none here" ""
check "no program: no stubs, no server" 0 "$rpcgen" types.x
files "no program" "types.h types_xdr.c "
check "-h to standard output" 0 "$rpcgen" -h p.x
grep -q '#define SUM 1' out.txt || { echo "FAIL: -h printed no header"; failures=$((failures + 1)); }
files "-h" ""
check "-c -o" 0 "$rpcgen" -c -o filters.c p.x
files "-c -o" "filters.c "
check "-a" 0 "$rpcgen" -a p.x
files "-a" "CMakeLists.txt p.h p_client.c p_clnt.c p_server.c p_svc.c p_xdr.c "
check "-m leaves main out" 0 "$rpcgen" -m p.x
grep -q 'int main' out.txt && { echo "FAIL: -m wrote main"; failures=$((failures + 1)); }
check "--local-only main" 0 "$rpcgen" --local-only -o svc.c -s udp p.x
grep -q 'svc_register(tolvar_transp, PAIRS, ONE, pairs_1, 0)' svc.c || { echo "FAIL: --local-only registered with the portmapper"; failures=$((failures + 1)); }
grep -q 'svctcp_create' svc.c && { echo "FAIL: -s udp made a TCP transport"; failures=$((failures + 1)); }
files "--local-only" "svc.c "
check "ignored options warn" 0 "$rpcgen" -h -k -L -T -I -K 5 -Y /nowhere -b -C -5 p.x
[ "$(grep -c warning: err.txt)" = 7 ] || { echo "FAIL: expected 7 warnings:"; cat err.txt; failures=$((failures + 1)); }
printf '#if WIDE == 2\nconst W = 2;\n#endif\n' >d.x
check "-D NAME=VALUE" 0 "$rpcgen" -h -D WIDE=2 d.x
grep -q '#define W 2' out.txt || { echo "FAIL: -D did not define WIDE"; failures=$((failures + 1)); }
rm -f d.x

check "--help" 0 "$rpcgen" --help
grep -q '^usage: tolvar-rpcgen' out.txt || { echo "FAIL: --help printed no usage on the standard output"; failures=$((failures + 1)); }
check "--version" 0 "$rpcgen" --version
grep -qE '^tolvar-rpcgen \(Tolvar\) [0-9]' out.txt || { echo "FAIL: --version printed '$(cat out.txt)'"; failures=$((failures + 1)); }

for bad in "-q p.x" "--nonsense p.x" "" "p.x types.x" "-o x p.x" "-a -h p.x" "-h -c p.x" "-i x p.x" "-s bogus p.x" "-S p.x"; do
  # shellcheck disable=SC2086
  check "usage: $bad" 1 "$rpcgen" $bad
  grep -q '^usage:' err.txt || { echo "FAIL: '$bad' printed no usage"; failures=$((failures + 1)); }
done
files "usage errors" ""
check "unreadable input" 1 "$rpcgen" missing.x
printf 'struct broken { int a; \n' >broken.x
check "input error" 1 "$rpcgen" broken.x
grep -q '^broken.x:2:1: error:' err.txt || { echo "FAIL: no file:line:column error:"; cat err.txt; failures=$((failures + 1)); }
files "input error writes nothing" ""

# Files that are not regular: refused at once with a reason and exit 1 (a
# FIFO would otherwise wait for a writer, a device never end).
mkfifo fifo.x
mkdir folder.x
for target in fifo.x folder.x /dev/zero; do
  printf '#include "%s"\nconst A = 1;\n' "$target" >inc.x
  check "include of $target" 1 timeout 20 "$rpcgen" -h inc.x
  grep -qE "^inc.x:1:10: error: cannot read include file '$target': (is a directory|not a regular file)" err.txt ||
    { echo "FAIL: include of $target:"; cat err.txt; failures=$((failures + 1)); }
done
check "a directory as the input" 1 timeout 20 "$rpcgen" -h folder.x
grep -q "cannot read folder.x: is a directory" err.txt || { echo "FAIL: folder input:"; cat err.txt; failures=$((failures + 1)); }
rm -rf fifo.x folder.x inc.x

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all command-line checks passed"
