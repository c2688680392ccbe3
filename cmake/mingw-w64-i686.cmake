# Cross build for Windows x86 (32-bit) with MinGW-w64 (posix thread model):
#   cmake --preset windows-x86   (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake)
# The same sources as the x64 build. The codec passes GCC vector types by
# value, which on i686 needs SSE2 (-msse2); MinGW realigns the stack on
# entry where SSE code needs it, so callers that keep only 4-byte stack
# alignment (VB6, Delphi, older C++) are safe. Test programs run under
# 32-bit Wine (/usr/lib/wine/wine), which needs the wine32 package, and a
# Wine prefix made after wine32 was installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CMAKE_C_COMPILER   i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  i686-w64-mingw32-windres)
set(CMAKE_C_FLAGS_INIT   "-msse2")
set(CMAKE_CXX_FLAGS_INIT "-msse2")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# As for x64 (see mingw-w64-x86_64.cmake): Wine with its own prefix and the
# Chinese UTF-8 locale, all inside the build folder.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env
    WINEDEBUG=-all,err+module
    LC_ALL=zh_CN.UTF-8
    LOCPATH=${CMAKE_BINARY_DIR}/locale
    WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix
    WINEDLLOVERRIDES=mscoree,mshtml=
    /usr/lib/wine/wine)
endif()
