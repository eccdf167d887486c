# Helpers shared by the build files.

set(TOLVAR_SUBSYSTEMS "")

# tolvar_subsystem(NAME DIRS dir... [DEPS subsystem...])
# Globs the .cpp/.c files of the folders into tolvar_NAME_obj (objects) and
# tolvar_NAME (a static library of them that links its dependencies).
function(tolvar_subsystem name)
  cmake_parse_arguments(ARG "" "" "DIRS;DEPS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(NOT sources)
    # keep the target graph whole while a folder is still empty
    set(stub ${PROJECT_BINARY_DIR}/stubs/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(tolvar_${name}_obj OBJECT ${sources})
  target_include_directories(tolvar_${name}_obj PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_compile_definitions(tolvar_${name}_obj PUBLIC TOLVAR_BUILDING)
  add_library(tolvar_${name} STATIC $<TARGET_OBJECTS:tolvar_${name}_obj>)
  target_include_directories(tolvar_${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR})
  target_compile_definitions(tolvar_${name} PUBLIC TOLVAR_BUILDING)
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(tolvar_${name} PUBLIC tolvar_${dep})
  endforeach()
  if(name STREQUAL "platform")
    if(WIN32)
      target_link_libraries(tolvar_platform PUBLIC wsock32 user32 kernel32)
    else()
      find_package(Threads REQUIRED)
      target_link_libraries(tolvar_platform PUBLIC Threads::Threads ${CMAKE_DL_LIBS})
    endif()
  endif()
  set(TOLVAR_SUBSYSTEMS ${TOLVAR_SUBSYSTEMS} ${name} PARENT_SCOPE)
endfunction()

# The exported names: every declaration marked TOLVAR_API (or
# TOLVAR_REPLACEABLE_API) in the public headers, one per line as
# "TOLVAR_API <type> [TOLVAR_CALLBACK] name(", and
# outside Windows also those marked TOLVAR_POSIX_API (the window service that
# Windows programs get from the system). The list feeds the Linux version
# script, the Windows .def file and the export checks of both.
function(tolvar_export_list out_var)
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/tolvar/*.h)
  # a header edit re-derives the list
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${headers})
  if(WIN32)
    set(marks "(TOLVAR_API|TOLVAR_REPLACEABLE_API)")
  else()
    set(marks "(TOLVAR_API|TOLVAR_REPLACEABLE_API|TOLVAR_POSIX_API)")
  endif()
  set(names "")
  foreach(h IN LISTS headers)
    file(STRINGS ${h} lines REGEX "^[ \t]*${marks}[ \t]")
    foreach(line IN LISTS lines)
      if(line MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \t]*\\(")
        list(APPEND names ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(SORT names)
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# The version node of every name libtolvar32.so exports.
set(TOLVAR_VERSION_NODE TOLVAR32_1)

function(tolvar_shared_library)
  tolvar_export_list(exports)
  set(objects "")
  foreach(s IN LISTS TOLVAR_SUBSYSTEMS)
    list(APPEND objects $<TARGET_OBJECTS:tolvar_${s}_obj>)
  endforeach()
  list(JOIN exports "\n" export_lines)
  file(WRITE ${PROJECT_BINARY_DIR}/exports.txt "${export_lines}\n")
  add_library(tolvar32 SHARED ${objects})
  target_include_directories(tolvar32 INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                                                $<INSTALL_INTERFACE:include>)
  if(WIN32)
    include(${PROJECT_SOURCE_DIR}/cmake/windows.cmake OPTIONAL)
  else()
    # one named version node: a library built against the C library keeps
    # the C library's getdtablesize, which a program linked with this one
    # gets from here
    set(script "${TOLVAR_VERSION_NODE} {\n  global:\n")
    foreach(n IN LISTS exports)
      string(APPEND script "    ${n};\n")
    endforeach()
    string(APPEND script "  local: *;\n};\n")
    file(WRITE ${PROJECT_BINARY_DIR}/tolvar32.map "${script}")
    # -Bsymbolic-functions: the library's calls to its own exported names
    # (clnt_create to clntudp_create, xdr_pmap to xdr_u_long) go to its own
    # definitions, never to a library earlier in the process's lookup order
    # that has the same names (libtirpc, a sanitizer's interceptors)
    target_link_options(tolvar32 PRIVATE -Wl,--version-script=${PROJECT_BINARY_DIR}/tolvar32.map -Wl,--no-undefined
                        -Wl,-Bsymbolic-functions)
    # what a program is given for an exported name is asked in this node
    target_compile_definitions(tolvar_platform_obj PRIVATE TOLVAR_VERSION_NODE="${TOLVAR_VERSION_NODE}")
    set_target_properties(tolvar32 PROPERTIES LINK_DEPENDS ${PROJECT_BINARY_DIR}/tolvar32.map)
    target_link_libraries(tolvar32 PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
    # libtolvar32.so.<major> (the soname programs load), the file named by
    # the whole release, and libtolvar32.so for the linker
    set_target_properties(tolvar32 PROPERTIES SOVERSION ${PROJECT_VERSION_MAJOR} VERSION ${PROJECT_VERSION})
  endif()
  set(TOLVAR_EXPORTS ${exports} PARENT_SCOPE)
endfunction()

# Links the objects of the named subsystems into a target. Objects, not the
# archives: the sanitizer runtimes define some classic RPC names themselves
# (their interceptors), and an archive member whose names are all among them
# would never be pulled in. The archives follow for their system libraries.
function(tolvar_link_subsystems target)
  set(libs "")
  foreach(l IN LISTS ARGN)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:tolvar_${l}_obj>)
    list(APPEND libs tolvar_${l})
  endforeach()
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()

# tolvar_test(NAME SOURCES... LIBS subsystem...)
# One executable per test folder, run once by ctest (a Wine start costs seconds).
function(tolvar_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  tolvar_link_subsystems(test_${name} ${ARG_LIBS})
  target_link_libraries(test_${name} PRIVATE tolvar_gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  tolvar_add_test(${name} test_${name})
endfunction()

# Registers an executable with ctest; under a cross build it runs through the
# emulator (Wine) that the toolchain names.
function(tolvar_add_test name target)
  add_test(NAME ${name} COMMAND ${target} ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
