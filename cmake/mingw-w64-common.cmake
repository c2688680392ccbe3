# What both MinGW-w64 toolchains share (posix thread model). Included by
# mingw-w64-x86_64.cmake and mingw-w64-i686.cmake once they have set
# CMAKE_SYSTEM_PROCESSOR, MINGW_W64_TRIPLE (the tools' prefix) and
# MINGW_W64_WINE (the Wine loader that runs the test programs).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${MINGW_W64_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_W64_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${MINGW_W64_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_W64_TRIPLE})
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
    ${MINGW_W64_WINE})
endif()
