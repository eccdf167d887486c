# The classic-names layer: Tolvar::classic puts include/tolvar/classic on a
# program's include path (and, on Windows, its stand-ins for the POSIX socket
# headers that classic sources include) and links the library, so that
# classic ONC RPC sources and rpcgen's output build unchanged.
add_library(tolvar_classic INTERFACE)
add_library(Tolvar::classic ALIAS tolvar_classic)
set_target_properties(tolvar_classic PROPERTIES EXPORT_NAME classic)
target_link_libraries(tolvar_classic INTERFACE tolvar32)
target_include_directories(tolvar_classic INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include/tolvar/classic>
                                                    $<INSTALL_INTERFACE:include/tolvar/classic>)
if(WIN32)
  target_include_directories(tolvar_classic INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include/tolvar/classic/win32>
                                                      $<INSTALL_INTERFACE:include/tolvar/classic/win32>)
endif()
