# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (posix thread model). Every binary
# links libstdc++, libgcc and winpthread statically, so it needs only system DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZB_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZB_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZB_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZB_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZB_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# M_PI and friends are hidden by mingw's headers under strict ISO C++ unless asked for; printf
# formatting comes from mingw's C99 implementation rather than msvcrt's (which writes "-1.#INF").
set(CMAKE_C_FLAGS_INIT "-D_USE_MATH_DEFINES -D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D_USE_MATH_DEFINES -D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Test programs run under Wine (ctest and test discovery go through it); tools/wine-run.sh runs a
# program once more when Wine failed to start it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
