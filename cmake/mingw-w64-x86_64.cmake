# Cross build for Windows x64 with MinGW-w64 (posix thread model), e.g.
#   cmake --preset windows      (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
# Test programs run under Wine through CMake's cross-compiling emulator, so
# ctest runs them like native ones; scripts/test-windows.sh prepares the
# locale, the Wine prefix and a persistent wineserver first.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_W64_TRIPLE x86_64-w64-mingw32)
set(MINGW_W64_WINE /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
