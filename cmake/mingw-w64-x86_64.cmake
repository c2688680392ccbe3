# Cross build for Windows x64 with MinGW-w64 (posix thread model), e.g.
#   cmake --preset windows      (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
# Test programs run under Wine through CMake's cross-compiling emulator, so
# ctest runs them like native ones; scripts/test-windows.sh prepares the
# locale, the Wine prefix and a persistent wineserver first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine, with everything it needs kept inside the build folder: its own
# prefix (never ~/.wine) and the Chinese UTF-8 locale that gives Wine code
# page 936, without which narrow (GBK) paths fail. err+module names a
# missing DLL instead of a bare exit code 53.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env
    WINEDEBUG=-all,err+module
    LC_ALL=zh_CN.UTF-8
    LOCPATH=${CMAKE_BINARY_DIR}/locale
    WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
    WINEDLLOVERRIDES=mscoree,mshtml=
    /usr/lib/wine/wine64)
endif()
