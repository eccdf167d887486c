# The Windows DLL, HV58TOLVAR32.dll, with its import library
# (libHV58TOLVAR32.dll.a) and a .def file that lists exactly the exported
# names. Included by tolvar_shared_library() on WIN32, where `exports` holds
# the export list; run again in script mode (-P) just before the link to
# write the .def from the compiled objects.
#
# Calling conventions: exports use the C convention, except the callbacks the
# system calls (the blocking hooks, ErrorProc, WinSockEventProc), which are
# __stdcall and carry an @N suffix inside the objects. The .def names them
# with that suffix and the link drops it (--kill-at), so every name in the
# export table is undecorated while the import library still resolves
# callers that declare the callbacks __stdcall.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DNM=... -DLIST=exports.txt -DDEF=out.def -DOBJECTS=a.obj;b.obj
  execute_process(COMMAND ${NM} -g --defined-only ${OBJECTS} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on the library's objects")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  set(defined "")
  foreach(line IN LISTS symbols)
    if(line MATCHES "^[0-9a-fA-F]+ [TDRB] _([A-Za-z_][A-Za-z0-9_]*(@[0-9]+)?)$")
      list(APPEND defined ${CMAKE_MATCH_1})
    endif()
  endforeach()
  file(STRINGS ${LIST} names)
  set(def "LIBRARY HV58TOLVAR32.dll\nEXPORTS\n")
  set(absent "")
  foreach(name IN LISTS names)
    set(found ${defined})
    list(FILTER found INCLUDE REGEX "^${name}(@[0-9]+)?$")
    if(found)
      list(GET found 0 symbol)
      string(APPEND def "  ${symbol}\n")
    else()
      list(APPEND absent ${name})
    endif()
  endforeach()
  if(absent)
    # still being written: the DLL links without them and the export check says so
    list(LENGTH absent n)
    message(STATUS "HV58TOLVAR32.dll: ${n} listed names not defined yet")
  endif()
  # rewrite only on change, so an unchanged list does not force a relink
  if(EXISTS ${DEF})
    file(READ ${DEF} old)
  endif()
  if(NOT old STREQUAL def)
    file(WRITE ${DEF} "${def}")
  endif()
  return()
endif()

set(tolvar_def ${PROJECT_BINARY_DIR}/HV58TOLVAR32.def)

# Version resource: the library's inner name is TOLVAR32.DLL.
set(tolvar_version_rc ${PROJECT_BINARY_DIR}/version.rc)
file(
  CONFIGURE
  OUTPUT ${tolvar_version_rc}
  @ONLY
  CONTENT
    "#include <winver.h>
VS_VERSION_INFO VERSIONINFO
FILEVERSION ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0
PRODUCTVERSION ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0
FILEOS VOS_NT_WINDOWS32
FILETYPE VFT_DLL
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"FileDescription\", \"Tolvar ONC RPC runtime\\0\"
      VALUE \"FileVersion\", \"${PROJECT_VERSION}\\0\"
      VALUE \"InternalName\", \"TOLVAR32.DLL\\0\"
      VALUE \"OriginalFilename\", \"HV58TOLVAR32.dll\\0\"
      VALUE \"ProductName\", \"Tolvar\\0\"
      VALUE \"ProductVersion\", \"${PROJECT_VERSION}\\0\"
      VALUE \"LegalCopyright\", \"Copyright (c) 2026-2027 The Tolvar developers, MIT License\\0\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
")

# The error dialog template and the version, compiled into the DLL.
enable_language(RC)
file(GLOB tolvar_rc_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*.rc)
target_sources(tolvar32 PRIVATE ${tolvar_rc_files} ${tolvar_version_rc})
target_include_directories(tolvar32 PRIVATE ${PROJECT_SOURCE_DIR}/resources)

set_target_properties(
  tolvar32
  PROPERTIES PREFIX ""
             OUTPUT_NAME HV58TOLVAR32
             IMPORT_PREFIX "lib"
             IMPORT_SUFFIX ".dll.a")
target_link_libraries(tolvar32 PRIVATE wsock32 user32 kernel32)
target_link_options(tolvar32 PRIVATE -static -Wl,--kill-at -Wl,--no-undefined ${tolvar_def})

set(tolvar_objects "")
foreach(s IN LISTS TOLVAR_SUBSYSTEMS)
  list(APPEND tolvar_objects $<TARGET_OBJECTS:tolvar_${s}_obj>)
endforeach()
add_custom_command(
  TARGET tolvar32
  PRE_LINK
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIST=${PROJECT_BINARY_DIR}/exports.txt -DDEF=${tolvar_def}
          "-DOBJECTS=${tolvar_objects}" -P ${PROJECT_SOURCE_DIR}/cmake/windows.cmake
  VERBATIM)
# ld's own import library drops the suffixes as well; dlltool keeps them on
# the symbols and imports by the bare name.
find_program(TOLVAR_DLLTOOL NAMES ${TOLVAR_MINGW_PREFIX}-dlltool dlltool REQUIRED)
add_custom_command(
  TARGET tolvar32
  POST_BUILD
  COMMAND ${TOLVAR_DLLTOOL} --kill-at --def ${tolvar_def} --dllname HV58TOLVAR32.dll --output-lib
          $<TARGET_LINKER_FILE:tolvar32>
  VERBATIM)
