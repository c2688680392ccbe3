#!/usr/bin/env bash
# The MQTT bridge of lprgate against a real broker: each test starts its own
# mosquitto on a free loopback port (and stops it by its pid), lprgate and
# camsim cameras. Runs the suite once with each build named (default
# build/linux); build/asan and build/tsan are the sanitizer builds, made here
# when missing, and any sanitizer report in the programs' logs fails the run.
#   scripts/test-mqtt.sh [BUILD_DIR ...]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${DURIRERA_JOBS:-$(nproc)}
[ "$JOBS" -gt 8 ] && JOBS=8
[ $# -gt 0 ] || set -- build/linux
for tool in /usr/sbin/mosquitto mosquitto_sub mosquitto_pub mosquitto_passwd openssl; do
    command -v "$tool" >/dev/null || { echo "test-mqtt: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}
for build in "$@"; do
    options=()
    launch=()
    case $build in
        *asan) options=(-DDURIRERA_SANITIZE=address) ;;
        # GCC 12's TSan needs the address-space randomisation off.
        *tsan) options=(-DDURIRERA_SANITIZE=thread); launch=(setarch "$(uname -m)" -R) ;;
    esac
    [ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "${options[@]}" >/dev/null
    cmake --build "$build" -j"$JOBS" --target lprgate camsim >/dev/null
    echo "--- MQTT bridge with $build"
    # The test folders live in the build, apart from other pytest runs.
    DURIRERA_BIN=$ROOT/$build/bin DURIRERA_LAUNCH="${launch[*]}" timeout 600 /usr/bin/python3 -m pytest -q \
        -p no:cacheprovider --basetemp="$ROOT/$build/testrun/mqtt" "$ROOT/apps/lprgate/tests/mqtt"
    # A sanitizer's report ends lprgate with an error and lands in its log.
    if grep -rl "Sanitizer\|runtime error:" "$ROOT/$build/testrun/mqtt" 2>/dev/null; then
        echo "test-mqtt: a sanitizer reported in the logs above"
        exit 1
    fi
done
