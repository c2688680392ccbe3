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
for build in "$@"; do
    bin=$ROOT/$build/bin
    [ -x "$bin/lprgate" ] && [ -x "$bin/camsim" ] || { echo "test-mqtt: build $build first"; exit 1; }
    echo "--- MQTT bridge with $build"
    # The test folders live in the build, apart from other pytest runs.
    DURIRERA_BIN=$bin timeout 600 /usr/bin/python3 -m pytest -q -p no:cacheprovider \
        --basetemp="$ROOT/$build/testrun/mqtt" "$ROOT/tests/lprgate_mqtt"
done
