# cmake -DBUILD_DIR=... -DSOURCE=... -DCONSUMER=... -DWORK=... -DVERSION=... -DGENERATOR=... -DTOOLCHAIN=... -DC_COMPILER=...
#       "-DRUNNER=wine-run.sh;prefix" -P check_windows_kit.cmake
# Installs the Windows build into WORK/kit, checks the kit's layout, runs an
# installed program, then builds the consumer against the kit with mingw,
# once through find_package and once with the compiler alone, and runs both
# under Wine with the kit's bin/ on the program search path.
cmake_policy(VERSION 3.25)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(JOIN " " line ${ARGN})
    message(FATAL_ERROR "failed (${rc}): ${line}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE ${WORK})
set(kit ${WORK}/kit)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${kit})
foreach(f bin/HV58TOLVAR32.dll bin/tolvar-rpcinfo.exe bin/tolvar-portmap.exe bin/tolvar-rpcgen.exe lib/libHV58TOLVAR32.dll.a lib/HV58TOLVAR32.def
          lib/cmake/Tolvar/TolvarConfig.cmake lib/pkgconfig/tolvar32.pc include/tolvar/rpc.h)
  if(NOT EXISTS ${kit}/${f})
    message(FATAL_ERROR "not in the kit: ${f}")
  endif()
endforeach()

# the DLL's version resource (what Explorer shows) names the release; only
# the strings that can match are kept, since a bracket in the rest of the
# binary, read as text, would join list items
file(STRINGS ${kit}/bin/HV58TOLVAR32.dll resource ENCODING UTF-16LE REGEX "^(FileVersion|ProductVersion|[0-9.]+)$")
foreach(value "FileVersion" "ProductVersion" "${VERSION}")
  if(NOT value IN_LIST resource)
    message(FATAL_ERROR "HV58TOLVAR32.dll: no \"${value}\" in its version resource")
  endif()
endforeach()

# every installed program finds the DLL beside it
include(${CMAKE_CURRENT_LIST_DIR}/check_programs.cmake)
tolvar_check_programs(BIN ${kit}/bin VERSION ${VERSION} SUFFIX .exe RUNNER ${RUNNER} PROGRAMS tolvar-rpcgen tolvar-rpcinfo tolvar-portmap)
# and the portmapper's service commands from the kit: registered with Wine's
# service manager (not started) and removed; one an earlier run left goes first
execute_process(COMMAND ${RUNNER} ${kit}/bin/tolvar-portmap.exe uninstall OUTPUT_QUIET ERROR_QUIET)
run(${RUNNER} ${kit}/bin/tolvar-portmap.exe install --port 1111)
run(${RUNNER} ${kit}/bin/tolvar-portmap.exe uninstall)

# A cross build's tolvar_generate runs the build machine's tolvar-rpcgen,
# found on PATH (the kit's is a Windows program): the Linux build's beside
# this one, else one built here from the same sources.
set(host_rpcgen ${SOURCE}/build/linux/tools/rpcgen/tolvar-rpcgen)
if(NOT EXISTS ${host_rpcgen})
  run(${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/host -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release -DTOLVAR_TESTS=OFF)
  run(${CMAKE_COMMAND} --build ${WORK}/host --target tolvar-rpcgen)
  set(host_rpcgen ${WORK}/host/tools/rpcgen/tolvar-rpcgen)
endif()
file(MAKE_DIRECTORY ${WORK}/host-bin)
file(CREATE_LINK ${host_rpcgen} ${WORK}/host-bin/tolvar-rpcgen SYMBOLIC)
set(ENV{PATH} "${WORK}/host-bin:$ENV{PATH}")

# find_package, with the kit named as its package folder: a cross
# toolchain confines searches to its own root
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake-build -G ${GENERATOR} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
    -DTolvar_DIR=${kit}/lib/cmake/Tolvar)
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)

# the compiler alone
run(${C_COMPILER} ${CONSUMER}/consumer.c -o ${WORK}/consumer-direct.exe -I${kit}/include -L${kit}/lib -lHV58TOLVAR32)

# Windows looks for the DLL beside the program and then on the search path
string(REPLACE "/" "\\" kit_bin "Z:${kit}/bin")
set(ENV{WINEPATH} "${kit_bin}")
run(${RUNNER} ${WORK}/cmake-build/consumer.exe)
run(${RUNNER} ${WORK}/cmake-build/generated.exe)
run(${RUNNER} ${WORK}/consumer-direct.exe)
