# cmake -DBUILD_DIR=... -DCONSUMER=... -DWORK=... -DGENERATOR=... -DC_COMPILER=... -P check_install.cmake
# Installs BUILD_DIR into WORK/prefix, then builds and runs the consumer
# against it through find_package and through pkg-config.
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
foreach(f include/tolvar/rpc.h include/tolvar/platform.h lib/pkgconfig/tolvar32.pc lib/cmake/Tolvar/TolvarConfig.cmake
         bin/tolvar-rpcgen lib/cmake/Tolvar/TolvarGenerate.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# find_package
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake-build -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${C_COMPILER})
run(${CMAKE_COMMAND} --build ${WORK}/cmake-build)
run(${WORK}/cmake-build/consumer)
run(${WORK}/cmake-build/generated)

# pkg-config, from a copy of the prefix elsewhere: the .pc must follow it
file(COPY ${prefix}/ DESTINATION ${WORK}/moved)
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${WORK}/moved/lib/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs tolvar32 OUTPUT_VARIABLE flags RESULT_VARIABLE rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know tolvar32")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${C_COMPILER} ${CONSUMER}/consumer.c -o ${WORK}/pkg-consumer ${flags})
set(ENV{LD_LIBRARY_PATH} ${WORK}/moved/lib)
run(${WORK}/pkg-consumer)
