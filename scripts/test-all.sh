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

run_ctest() {  # build-dir [runner]
  local dir=$1; shift
  "$@" ctest --test-dir "$dir" --output-on-failure -j"$JOBS" --timeout 300
}

step "native build and tests"
cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/linux -j"$JOBS"
run_ctest build/linux

step "installed files and Debian packages"
scripts/test-packaging.sh

step "arm64: cross build, the suite and camsim under qemu-aarch64, Debian packages, wheel"
scripts/test-arm64.sh

step "C# and Python bindings, examples"
scripts/test-bindings.sh build/linux

step "AddressSanitizer + UBSan (LeakSanitizer included)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDURIRERA_SANITIZE=address >/dev/null
cmake --build build/asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build/asan

step "ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDURIRERA_SANITIZE=thread >/dev/null
cmake --build build/tsan -j"$JOBS"
# TSan of GCC 12 cannot map its shadow with the kernel's full address-space
# randomisation; running without it is the documented work-around.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build/tsan setarch "$(uname -m)" -R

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
