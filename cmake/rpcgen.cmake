# tolvar_generate(TARGET target FILES a.x ... [PARTS xdr client server dispatch | cpp] [OPTIONS -N ...])
# Runs tolvar-rpcgen at build time and adds what it writes to the target:
# the header always, and the parts asked for (all but dispatch by default;
# cpp alone is the C++ header, NAME.hpp, with no C;
# server is the dispatch routines with a main, dispatch those without).
# The compiler runs on the build machine: TOLVAR_RPCGEN when set, else the
# one of this build tree, else the installed package's (Tolvar::rpcgen).
# When cross-compiling (against the Windows kit, whose tolvar-rpcgen.exe does
# not run here), TOLVAR_RPCGEN or a tolvar-rpcgen found on PATH.
include_guard(GLOBAL)

# The build machine's tolvar-rpcgen for a cross build, checked once: it must
# run here and say it is tolvar-rpcgen.
function(tolvar_host_rpcgen out_var)
  if(NOT TOLVAR_RPCGEN)
    # the host's PATH only: the toolchain's root and the package prefixes
    # hold the target's programs
    find_program(
      TOLVAR_RPCGEN tolvar-rpcgen
      NO_PACKAGE_ROOT_PATH NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH NO_CMAKE_SYSTEM_PATH NO_CMAKE_INSTALL_PREFIX
      NO_CMAKE_FIND_ROOT_PATH
      DOC "tolvar-rpcgen to run on the build machine")
  endif()
  if(NOT TOLVAR_RPCGEN)
    message(FATAL_ERROR "tolvar_generate: cross-compiling needs a tolvar-rpcgen that runs on this machine "
                        "(the target's cannot): put one on PATH or set -DTOLVAR_RPCGEN=/path/to/tolvar-rpcgen")
  endif()
  if(NOT TOLVAR_RPCGEN STREQUAL _tolvar_rpcgen_checked)
    execute_process(COMMAND ${TOLVAR_RPCGEN} --version RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_QUIET)
    if(NOT rc EQUAL 0 OR NOT said MATCHES "^tolvar-rpcgen ")
      message(FATAL_ERROR "tolvar_generate: ${TOLVAR_RPCGEN} does not run on this machine as tolvar-rpcgen "
                          "(${rc}); set -DTOLVAR_RPCGEN to the build machine's tolvar-rpcgen")
    endif()
    string(STRIP "${said}" said)
    if(DEFINED Tolvar_VERSION AND NOT said MATCHES " ${Tolvar_VERSION}$")
      message(WARNING "tolvar_generate: ${TOLVAR_RPCGEN} is \"${said}\", the library is ${Tolvar_VERSION}")
    endif()
    set(_tolvar_rpcgen_checked ${TOLVAR_RPCGEN} CACHE INTERNAL "")
  endif()
  set(${out_var} ${TOLVAR_RPCGEN} PARENT_SCOPE)
endfunction()

function(tolvar_generate)
  cmake_parse_arguments(arg "" "TARGET" "FILES;PARTS;OPTIONS" ${ARGN})
  if(NOT arg_TARGET OR NOT arg_FILES)
    message(FATAL_ERROR "tolvar_generate needs TARGET and FILES")
  endif()
  if(NOT arg_PARTS)
    set(arg_PARTS xdr client server)
  endif()
  # inside Tolvar's own build the target may be defined after the caller
  # (asked here: the guard above skips the file's body in later folders)
  set(compiler_target "")
  if(CMAKE_CROSSCOMPILING)
    tolvar_host_rpcgen(compiler)
  elseif(TOLVAR_RPCGEN)
    set(compiler ${TOLVAR_RPCGEN})
  elseif(TARGET tolvar-rpcgen OR EXISTS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/rpcgen/main.cpp)
    set(compiler $<TARGET_FILE:tolvar-rpcgen>)
    set(compiler_target tolvar-rpcgen)
  elseif(TARGET Tolvar::rpcgen)
    set(compiler $<TARGET_FILE:Tolvar::rpcgen>)
    set(compiler_target Tolvar::rpcgen)
  else()
    message(FATAL_ERROR "tolvar_generate: no tolvar-rpcgen (set TOLVAR_RPCGEN)")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/tolvar_generated/${arg_TARGET})
  file(MAKE_DIRECTORY ${out})
  set(flag_xdr -c)
  set(flag_client -l)
  set(flag_server -s netpath)
  set(flag_dispatch -m)
  set(flag_cpp --cpp-header)
  set(suffix_xdr _xdr.c)
  set(suffix_client _clnt.c)
  set(suffix_server _svc.c)
  set(suffix_dispatch _svc.c)
  set(suffix_cpp .hpp)
  foreach(x IN LISTS arg_FILES)
    get_filename_component(x ${x} ABSOLUTE)
    get_filename_component(name ${x} NAME_WE)
    # C++ is one header of its own, without the C one
    if(arg_PARTS STREQUAL "cpp")
      set(parts cpp)
    else()
      set(parts h ${arg_PARTS})
    endif()
    set(flag_h -h)
    set(suffix_h .h)
    foreach(part IN LISTS parts)
      set(file ${out}/${name}${suffix_${part}})
      # run where the .c files include "NAME.h" from
      add_custom_command(
        OUTPUT ${file}
        COMMAND ${compiler} ${arg_OPTIONS} ${flag_${part}} -o ${file} ${x}
        WORKING_DIRECTORY ${out}
        DEPENDS ${x} ${compiler_target}
        COMMENT "tolvar-rpcgen ${flag_${part}} ${name}.x"
        VERBATIM)
      target_sources(${arg_TARGET} PRIVATE ${file})
    endforeach()
  endforeach()
  target_include_directories(${arg_TARGET} PRIVATE ${out})
endfunction()
