# Programs built on the library: the tools and the examples.
include_guard(GLOBAL)
include(GNUInstallDirs)

# tolvar_program(NAME SOURCES...)
# An executable linked with the library as a user links it: the shared
# library (HV58TOLVAR32.dll through its import library on Windows), in
# sanitizer builds too, with the sanitizers' interceptors of the classic RPC
# names in the process (the library's calls to its own names stay its own).
function(tolvar_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tolvar32)
  # run from the build tree without an installed library: beside the DLL,
  # where Windows looks first, or with the shared library's folder as rpath
  if(WIN32)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  else()
    # installed, from its own folder to the library's, wherever the prefix
    # is moved and whatever CMAKE_INSTALL_LIBDIR says (lib, lib64,
    # lib/<multiarch>)
    include(GNUInstallDirs) # the guard above may have kept it from this folder
    file(RELATIVE_PATH to_libdir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${name} PROPERTIES BUILD_RPATH $<TARGET_FILE_DIR:tolvar32> INSTALL_RPATH
                                                                                     "$ORIGIN/${to_libdir}")
  endif()
endfunction()

# tolvar_program_library(NAME SOURCES...)
# A static library of code the programs share, compiled as user code.
function(tolvar_program_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC tolvar32)
endfunction()
