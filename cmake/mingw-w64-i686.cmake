# Cross build for Windows x86 (32-bit) with MinGW-w64 (posix thread model):
#   cmake --preset windows-x86   (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake)
# The same sources as the x64 build. The codec passes GCC vector types by
# value, which on i686 needs SSE2 (-msse2); MinGW realigns the stack on
# entry where SSE code needs it, so callers that keep only 4-byte stack
# alignment (VB6, Delphi, older C++) are safe. Test programs run under
# 32-bit Wine (/usr/lib/wine/wine), which needs the wine32 package, and a
# Wine prefix made after wine32 was installed.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(MINGW_W64_TRIPLE i686-w64-mingw32)
set(MINGW_W64_WINE /usr/lib/wine/wine)
set(CMAKE_C_FLAGS_INIT   "-msse2")
set(CMAKE_CXX_FLAGS_INIT "-msse2")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
