# Cross build for 32-bit Windows with Debian's mingw-w64 (POSIX thread model).
# Programs and the DLL carry libgcc, libstdc++ and winpthread inside them, so
# they depend only on the system's own DLLs; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TOLVAR_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLVAR_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVAR_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVAR_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${TOLVAR_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLVAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Every test executable runs through Wine, in a prefix private to the build
# folder (made on first use by the wrapper).
get_filename_component(tolvar_source_dir ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${tolvar_source_dir}/scripts/wine-run.sh ${CMAKE_BINARY_DIR}/wine)
