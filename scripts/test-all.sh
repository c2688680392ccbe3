#!/usr/bin/env bash
# Installs, builds and runs every test: native, AddressSanitizer+UBSan,
# ThreadSanitizer, arm64 under qemu, the Windows DLL under Wine, the Python
# wheels, and bounded fuzzing.
# Usage: scripts/test-all.sh   (DURIRERA_SKIP_INSTALL=1 skips apt)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)
FUZZ_SECONDS=${DURIRERA_FUZZ_SECONDS:-30}
[ "${DURIRERA_SKIP_INSTALL:-0}" = 1 ] || scripts/install-deps.sh

start=$(date +%s)
step() { echo; echo "=== $* ($(( $(date +%s) - start )) s)"; }

# Builds and tests use the presets of CMakePresets.json (build/<folder>).
build_preset() {  # preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j"$JOBS"
}
run_ctest() {  # preset [runner]: the preset's environment holds the sanitizer options
  local preset=$1; shift
  "$@" ctest --preset "$preset" -j"$JOBS"
}

step "layout (clang-format) and static analysis (clang-tidy, cppcheck)"
scripts/check-format.sh
scripts/check-static.sh

step "native build and tests"
build_preset linux
run_ctest linux

step "installed files and Debian packages"
scripts/test-packaging.sh

step "arm64: cross build, the suite and camsim under qemu-aarch64, Debian packages, wheel"
scripts/test-arm64.sh

step "C# and Python bindings, examples"
scripts/test-bindings.sh build/linux

step "AddressSanitizer + UBSan (LeakSanitizer included)"
build_preset linux-asan
run_ctest linux-asan

step "ThreadSanitizer"
build_preset linux-tsan
# TSan of GCC 12 cannot map its shadow with the kernel's full address-space
# randomisation; running without it is the documented work-around.
run_ctest linux-tsan setarch "$(uname -m)" -R

step "lprgate console: API and browser tests, API tests under ASan and TSan"
scripts/test-console.sh

step "lprgate MQTT bridge with mosquitto, also under ASan and TSan"
scripts/test-mqtt.sh build/linux build/asan build/tsan

step "Windows DLL under Wine"
scripts/test-windows.sh

step "Python wheels for every platform"
scripts/test-wheels.sh

step "fuzzing, ${FUZZ_SECONDS} s per target"
scripts/run-fuzz.sh "$FUZZ_SECONDS"

step "all tests passed"
