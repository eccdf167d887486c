# tolvar_generate(TARGET target FILES a.x ... [PARTS xdr client server dispatch] [OPTIONS -N ...])
# Runs tolvar-rpcgen at build time and adds what it writes to the target:
# the header always, and the parts asked for (all but dispatch by default;
# server is the dispatch routines with a main, dispatch those without).
# The compiler is the one of this build tree, else the installed package's
# (Tolvar::rpcgen), else TOLVAR_RPCGEN.
include_guard(GLOBAL)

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
  if(TARGET tolvar-rpcgen OR EXISTS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../tools/rpcgen/main.cpp)
    set(compiler $<TARGET_FILE:tolvar-rpcgen>)
    set(compiler_target tolvar-rpcgen)
  elseif(TARGET Tolvar::rpcgen)
    set(compiler $<TARGET_FILE:Tolvar::rpcgen>)
    set(compiler_target Tolvar::rpcgen)
  elseif(TOLVAR_RPCGEN)
    set(compiler ${TOLVAR_RPCGEN})
    set(compiler_target "")
  else()
    message(FATAL_ERROR "tolvar_generate: no tolvar-rpcgen (set TOLVAR_RPCGEN)")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/tolvar_generated/${arg_TARGET})
  file(MAKE_DIRECTORY ${out})
  set(flag_xdr -c)
  set(flag_client -l)
  set(flag_server -s netpath)
  set(flag_dispatch -m)
  set(suffix_xdr _xdr.c)
  set(suffix_client _clnt.c)
  set(suffix_server _svc.c)
  set(suffix_dispatch _svc.c)
  foreach(x IN LISTS arg_FILES)
    get_filename_component(x ${x} ABSOLUTE)
    get_filename_component(name ${x} NAME_WE)
    set(parts h ${arg_PARTS})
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
