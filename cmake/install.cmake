# cmake --install: the public headers, the library, a CMake package
# (find_package(Tolvar) gives Tolvar::tolvar32) and a pkg-config file
# (tolvar32.pc). The Windows build lays the prefix out as a Windows kit:
# bin/ with HV58TOLVAR32.dll and the programs (which find the DLL beside
# them), lib/ with the import library, the .def and the CMake package, and
# include/.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(tolvar_bin_dir bin)
  set(tolvar_lib_dir lib)
  set(tolvar_link_name HV58TOLVAR32)
else()
  set(tolvar_bin_dir ${CMAKE_INSTALL_BINDIR})
  set(tolvar_lib_dir ${CMAKE_INSTALL_LIBDIR})
  set(tolvar_link_name tolvar32)
endif()
set(tolvar_package_dir ${tolvar_lib_dir}/cmake/Tolvar)
if(WIN32)
  set(tolvar_doc_dir .) # the kit's top, beside bin/, lib/ and include/
else()
  set(tolvar_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvar)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${tolvar_doc_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${tolvar_doc_dir}/docs FILES_MATCHING PATTERN "*.md"
                                                                                  PATTERN "*.c")

install(
  TARGETS tolvar32 tolvar_classic
  EXPORT TolvarTargets
  RUNTIME DESTINATION ${tolvar_bin_dir}
  LIBRARY DESTINATION ${tolvar_lib_dir}
  ARCHIVE DESTINATION ${tolvar_lib_dir})
if(WIN32)
  set(tolvar_other_platform_headers "")
else()
  # the classic folder's stand-ins for POSIX headers serve Windows only
  set(tolvar_other_platform_headers PATTERN win32 EXCLUDE)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/tolvar DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING
        PATTERN "*.h" PATTERN "*.hpp" ${tolvar_other_platform_headers})
install(FILES ${PROJECT_SOURCE_DIR}/include/tolvar/classic/README.md DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tolvar/classic)
if(WIN32)
  install(FILES ${PROJECT_BINARY_DIR}/HV58TOLVAR32.def DESTINATION ${tolvar_lib_dir})
endif()

install(EXPORT TolvarTargets NAMESPACE Tolvar:: DESTINATION ${tolvar_package_dir})
# Tolvar::tolvar32, and the component classic (Tolvar::classic, the
# classic-names layer over it).
file(
  WRITE ${PROJECT_BINARY_DIR}/package/TolvarConfig.cmake
  "# Tolvar ${PROJECT_VERSION}, under the MIT License (LICENSE in the documentation folder)
set(Tolvar_LICENSE MIT)
include(\${CMAKE_CURRENT_LIST_DIR}/TolvarTargets.cmake)
include(\${CMAKE_CURRENT_LIST_DIR}/TolvarGenerate.cmake)
set(Tolvar_classic_FOUND TRUE)
foreach(c IN LISTS Tolvar_FIND_COMPONENTS)
  if(NOT Tolvar_\${c}_FOUND AND Tolvar_FIND_REQUIRED_\${c})
    set(Tolvar_FOUND FALSE)
    set(Tolvar_NOT_FOUND_MESSAGE \"Tolvar has no component \${c}\")
  endif()
endforeach()
")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/TolvarConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/TolvarConfig.cmake ${PROJECT_BINARY_DIR}/package/TolvarConfigVersion.cmake
        DESTINATION ${tolvar_package_dir})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/rpcgen.cmake DESTINATION ${tolvar_package_dir} RENAME TolvarGenerate.cmake)

# The .pc finds its prefix from where it lies, so an installed tree can move.
file(RELATIVE_PATH tolvar_pc_up ${CMAKE_INSTALL_PREFIX}/${tolvar_lib_dir}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" tolvar_pc_up "${tolvar_pc_up}")
file(
  CONFIGURE
  OUTPUT ${PROJECT_BINARY_DIR}/package/tolvar32.pc
  CONTENT
    "prefix=\${pcfiledir}/${tolvar_pc_up}
libdir=\${prefix}/${tolvar_lib_dir}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: tolvar32
Description: Tolvar, an ONC RPC runtime (XDR, RPC version 2, UDP and TCP clients and servers, portmapper client)
Version: ${PROJECT_VERSION}
License: MIT
Libs: -L\${libdir} -l${tolvar_link_name}
Cflags: -I\${includedir}
"
  @ONLY)
# The classic layer for a Makefile that used libtirpc.pc: its folder is the
# one include flag (its headers find Tolvar's relative to themselves).
if(WIN32)
  set(tolvar_classic_cflags "-I\${includedir}/tolvar/classic -I\${includedir}/tolvar/classic/win32")
else()
  set(tolvar_classic_cflags "-I\${includedir}/tolvar/classic")
endif()
file(
  CONFIGURE
  OUTPUT ${PROJECT_BINARY_DIR}/package/tolvar32-classic.pc
  CONTENT
    "prefix=\${pcfiledir}/${tolvar_pc_up}
libdir=\${prefix}/${tolvar_lib_dir}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: tolvar32-classic
Description: Tolvar under the classic ONC RPC names (<rpc/rpc.h>), for classic sources and rpcgen's output
Version: ${PROJECT_VERSION}
License: MIT
Libs: -L\${libdir} -l${tolvar_link_name}
Cflags: ${tolvar_classic_cflags}
"
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/tolvar32.pc ${PROJECT_BINARY_DIR}/package/tolvar32-classic.pc
        DESTINATION ${tolvar_lib_dir}/pkgconfig)

# Installs into a scratch prefix, then builds and runs a small program
# outside this tree against it, once through find_package and once through
# pkg-config. Linux only; sanitizer builds install a library that needs their
# runtime in every consumer, so they skip it.
if(TOLVAR_TESTS AND NOT WIN32 AND NOT TOLVAR_SANITIZE)
  add_test(
    NAME install
    COMMAND
      ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DCONSUMER=${PROJECT_SOURCE_DIR}/tests/install
      -DWORK=${PROJECT_BINARY_DIR}/install-test -DVERSION=${PROJECT_VERSION} -DGENERATOR=${CMAKE_GENERATOR} -DC_COMPILER=${CMAKE_C_COMPILER} -P
      ${PROJECT_SOURCE_DIR}/tests/install/check_install.cmake)
  set_tests_properties(install PROPERTIES TIMEOUT 300)
endif()

# The Windows kit the same way, built with mingw and run under Wine.
if(TOLVAR_TESTS AND WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(
    NAME install_windows_kit
    COMMAND
      ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE=${PROJECT_SOURCE_DIR}
      -DCONSUMER=${PROJECT_SOURCE_DIR}/tests/install -DWORK=${PROJECT_BINARY_DIR}/install-test
      -DVERSION=${PROJECT_VERSION} -DGENERATOR=${CMAKE_GENERATOR} -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE}
      -DC_COMPILER=${CMAKE_C_COMPILER} "-DRUNNER=${CMAKE_CROSSCOMPILING_EMULATOR}" -P
      ${PROJECT_SOURCE_DIR}/tests/install/check_windows_kit.cmake)
  set_tests_properties(install_windows_kit PROPERTIES TIMEOUT 300)
endif()
