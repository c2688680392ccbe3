#!/usr/bin/env bash
# Installs what building and testing DURIRera needs on Debian 12 (as root,
# or with sudo). Safe to run again: apt skips what is already there.
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
PACKAGES=(
  g++ cmake ninja-build pkg-config       # native build
  libiniparser-dev libssl-dev            # ConfigA.ini and MD5
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev               # libFuzzer targets
  g++-mingw-w64-x86-64-posix wine64      # the Windows DLL and its tests
  binutils-mingw-w64-x86-64 locales      # objdump for the export list; zh_CN for Wine's code page 936
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "dependencies installed"
