#!/usr/bin/env bash
# Installs what building and testing DURIRera needs on Debian 12 (as root,
# or with sudo). Safe to run again: apt skips what is already there.
#   scripts/install-deps.sh          everything the test command needs
#   scripts/install-deps.sh demo     only what the demo needs
set -euo pipefail
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
profile=${1:-all}

DEMO=(
  g++ cmake ninja-build pkg-config       # native build
  libiniparser-dev libssl-dev            # ConfigA.ini and MD5
)
ALL=(
  "${DEMO[@]}"
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev               # libFuzzer targets
  clang-format clang-tidy cppcheck       # the layout check and the static analysis
  g++-mingw-w64-x86-64-posix wine64      # the x64 DLL and its tests
  binutils-mingw-w64-x86-64 locales      # objdump for the export list; zh_CN for Wine's code page 936
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32:i386   # the x86 DLL and its tests
  zip unzip file dpkg-dev                # SDK zip and Debian packages
  libsqlite3-dev libcpp-httplib-dev nlohmann-json3-dev   # lprgate: store and console
  libmosquitto-dev mosquitto mosquitto-clients openssl   # lprgate: MQTT bridge and its tests (TLS certificates)
  zlib1g-dev tzdata systemd curl passwd util-linux       # lprgate: picture zips, the lot's time zone; its service package test
  mono-mcs mono-runtime libmono-i18n-cjk4.0-cil          # C# binding and its tests
  mono-xbuild nuget                                      # .NET Framework project of the C# binding, NuGet package
  llvm lld                                               # DURIRera.lib (llvm-dlltool) and its check through lld-link
  gdb                                                    # the SDK's symbols checked through their debug links
  fp-compiler fp-units-rtl                               # Pascal unit and its example (fpc -Mdelphi)
  python3 python3-pytest python3-venv python3-setuptools python3-wheel   # Python binding
  chromium chromium-driver python3-selenium              # console tests in a real browser
  fonts-wqy-microhei                                     # CJK glyphs for the browser screenshots
  mypy                                                   # the Python binding's type check
  g++-aarch64-linux-gnu qemu-user                        # the arm64 build and its tests
  libiniparser-dev:arm64 libssl-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libstdc++6:arm64
)
case $profile in
  demo) PACKAGES=("${DEMO[@]}") ;;
  all) PACKAGES=("${ALL[@]}") ;;
  *) echo "install-deps: unknown profile '$profile' (demo or all)" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  if [ "$profile" = all ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  if [ "$profile" = all ] && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
  fi
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "dependencies installed ($profile)"
