# Cross build for 64-bit ARM Linux (aarch64) with Debian's cross toolchain
# (g++-aarch64-linux-gnu) and the arm64 libraries of a multiarch system
# (libiniparser-dev:arm64, libssl-dev:arm64, libgtest-dev:arm64), e.g.
#   cmake --preset linux-arm64   (or -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
# Test programs run under qemu-aarch64 (qemu-user) through CMake's
# cross-compiling emulator, so ctest runs them like native ones.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Programs are the host's; libraries and packages only the target's, found
# through the multiarch folders (/usr/lib/aarch64-linux-gnu) and the cross
# compiler's own sysroot. Headers are shared between architectures.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake /lib/x86_64-linux-gnu)

# The Debian package's architecture and its shlibdeps are the target's.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)

# The loader and the C and C++ runtimes come from the cross toolchain's
# folder, the other libraries from the multiarch one. The C library must be
# the loader's own: the multiarch libc6:arm64 (pulled in by the libraries)
# is another build, and threads hang when the two are mixed.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib:/usr/lib/aarch64-linux-gnu)
endif()
