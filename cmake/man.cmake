# The manual pages, written at build time from their Markdown sources in
# docs/man/ (the same sources the --help comparison reads), and installed
# under share/man. Outside Windows, and only with a Python 3 to run the
# converter; without one the build says so and goes on.
if(WIN32)
  return()
endif()
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "no python3: the manual pages are not built")
  return()
endif()
set(tolvar_man_pages tolvar-rpcgen.1 tolvar-rpcinfo.8 tolvar-portmap.8 tolvar.3)
set(tolvar_man_outputs "")
foreach(page IN LISTS tolvar_man_pages)
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page}.md)
  set(output ${PROJECT_BINARY_DIR}/man/${page})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/docs/man/md2man.py ${source} ${output} ${PROJECT_VERSION}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/docs/man/md2man.py
    COMMENT "Manual page ${page}"
    VERBATIM)
  list(APPEND tolvar_man_outputs ${output})
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(tolvar_man ALL DEPENDS ${tolvar_man_outputs})
