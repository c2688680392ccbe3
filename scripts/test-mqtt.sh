#!/usr/bin/env bash
# The MQTT bridge of lprgate against a real broker: each test starts its own
# mosquitto on a free loopback port (and stops it by its pid), lprgate and
# camsim cameras. Runs the lprgate and camsim of the given builds (default
# build/linux; more builds, e.g. build/asan, run the suite once each).
#   scripts/test-mqtt.sh [BUILD_DIR ...]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
[ $# -gt 0 ] || set -- build/linux
for tool in /usr/sbin/mosquitto mosquitto_sub mosquitto_pub mosquitto_passwd; do
    command -v "$tool" >/dev/null || { echo "test-mqtt: $tool is missing (scripts/install-deps.sh)"; exit 1; }
done
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for build in "$@"; do
    bin=$ROOT/$build/bin
    [ -x "$bin/lprgate" ] && [ -x "$bin/camsim" ] || { echo "test-mqtt: build $build first"; exit 1; }
    echo "--- MQTT bridge with $build"
    # The test folders live in the build, apart from other pytest runs.
    DURIRERA_BIN=$bin timeout 600 /usr/bin/python3 -m pytest -q -p no:cacheprovider \
        --basetemp="$ROOT/$build/testrun/mqtt" "$ROOT/tests/lprgate_mqtt"
    # A sanitizer's report ends lprgate with an error and lands in its log.
    if grep -rl "Sanitizer\|runtime error:" "$ROOT/$build/testrun/mqtt" 2>/dev/null; then
        echo "test-mqtt: a sanitizer reported in the logs above"
        exit 1
    fi
done
