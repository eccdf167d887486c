# cmake -DBUILD_DIR=... -DCONSUMER=... -DWORK=... -DVERSION=... -DGENERATOR=... -DC_COMPILER=... -P check_install.cmake
# Installs BUILD_DIR into WORK/prefix, then builds and runs the consumer
# against it through find_package and through pkg-config, and the classic
# program of classic/ through find_package(Tolvar COMPONENTS classic) and
# with the classic folder on the compiler's include path.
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
set(prefix ${WORK}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/tolvar/rpc.h include/tolvar/version.h include/tolvar/platform.h include/tolvar/classic/README.md
          share/doc/tolvar/LICENSE share/doc/tolvar/CHANGELOG.md share/doc/tolvar/docs/porting.md
          lib/pkgconfig/tolvar32.pc lib/pkgconfig/tolvar32-classic.pc share/man/man1/tolvar-rpcgen.1
          share/man/man8/tolvar-rpcinfo.8 share/man/man8/tolvar-portmap.8 share/man/man3/tolvar.3 lib/cmake/Tolvar/TolvarConfig.cmake
          bin/tolvar-rpcgen lib/cmake/Tolvar/TolvarGenerate.cmake lib/libtolvar32.so lib/libtolvar32.so.1 bin/tolvar-rpcinfo)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# the soname and its links; the file carries the whole release
if(NOT EXISTS ${prefix}/lib/libtolvar32.so.${VERSION})
  message(FATAL_ERROR "not installed: lib/libtolvar32.so.${VERSION}")
endif()
file(READ_SYMLINK ${prefix}/lib/libtolvar32.so link)
if(NOT link STREQUAL "libtolvar32.so.1")
  message(FATAL_ERROR "lib/libtolvar32.so points at ${link}, not at libtolvar32.so.1")
endif()
execute_process(COMMAND readelf -d ${prefix}/lib/libtolvar32.so.1 OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "soname: \\[libtolvar32\\.so\\.1\\]")
  message(FATAL_ERROR "libtolvar32.so.1 does not carry its soname:\n${dynamic}")
endif()

# an installed program finds the installed library by itself, with no
# library path set
unset(ENV{LD_LIBRARY_PATH})
include(${CMAKE_CURRENT_LIST_DIR}/check_programs.cmake)
tolvar_check_programs(BIN ${prefix}/bin VERSION ${VERSION} PROGRAMS tolvar-rpcgen tolvar-rpcinfo tolvar-portmap)

# find_package
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake-build -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
run(${WORK}/cmake-build/consumer)
run(${WORK}/cmake-build/generated)

# a classic program through the classic component
run(${CMAKE_COMMAND} -S ${CONSUMER}/classic -B ${WORK}/classic-build -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK}/classic-build)
run(${WORK}/classic-build/classic_loopback)

# pkg-config, from a copy of the prefix elsewhere: the .pc must follow it
file(COPY ${prefix}/ DESTINATION ${WORK}/moved)
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${WORK}/moved/lib/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs tolvar32 OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know tolvar32")
endif()
execute_process(COMMAND ${PKG_CONFIG} --modversion tolvar32 OUTPUT_VARIABLE pc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "tolvar32.pc says version ${pc_version}, the library is ${VERSION}")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
# the run-time path as the README gives it
execute_process(COMMAND ${PKG_CONFIG} --variable=libdir tolvar32 OUTPUT_VARIABLE libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
run(${C_COMPILER} ${CONSUMER}/consumer.c -o ${WORK}/pkg-consumer ${flags} -Wl,-rpath,${libdir})
run(${WORK}/pkg-consumer)
# the classic program as a Makefile that used libtirpc.pc builds it: the
# classic module alone, one include flag (the classic headers find the rest
# relative to themselves)
execute_process(COMMAND ${PKG_CONFIG} --cflags tolvar32-classic OUTPUT_VARIABLE classic_cflags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PKG_CONFIG} --libs tolvar32-classic OUTPUT_VARIABLE classic_libs
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT classic_cflags MATCHES "^-I[^ ]*/include/tolvar/classic$")
  message(FATAL_ERROR "tolvar32-classic.pc: status ${rc}, --cflags \"${classic_cflags}\" (one flag expected)")
endif()
separate_arguments(classic_flags UNIX_COMMAND "${classic_cflags} ${classic_libs}")
run(${C_COMPILER} -Wall -Wextra -Werror ${CONSUMER}/classic/classic_loopback.c -o ${WORK}/pkg-classic ${classic_flags}
    -Wl,-rpath,${libdir})
run(${WORK}/pkg-classic)
# and the moved program still finds the moved library
run(${WORK}/moved/bin/tolvar-rpcinfo -h)
