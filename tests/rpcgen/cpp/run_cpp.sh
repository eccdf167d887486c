#!/usr/bin/env bash
# Every showcase client against every showcase server where one side at
# least is the C++ back end's, each pair through run/run.sh (UDP and TCP).
#   run_cpp.sh CPP_PROGRAM C_SERVER C_CLIENT
set -uo pipefail
run=$(dirname "$0")/../run/run.sh
cpp=$1
c_server=$2
c_client=$3
rc=0
bash "$run" "$cpp" "$cpp" || { echo "C++ client, C++ server: failed"; rc=1; }
bash "$run" "$cpp" "$c_client" || { echo "C client, C++ server: failed"; rc=1; }
bash "$run" "$c_server" "$cpp" || { echo "C++ client, C server: failed"; rc=1; }
exit $rc
