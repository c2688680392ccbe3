#!/usr/bin/env bash
# lprgate's tests: the API tests and the browser test against the plain
# build, then the API tests again against the AddressSanitizer+UBSan build
# and the ThreadSanitizer build.
# Builds what it needs in build/linux, build/asan and build/tsan. The browser tests' screenshots (in Chinese and
# English) land in build/artifacts/.
# Usage: scripts/test-console.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${DURIRERA_JOBS:-$(nproc)}
[ "$JOBS" -gt 8 ] && JOBS=8
PYTHON=/usr/bin/python3   # Debian's, which sees python3-selenium and python3-pytest

build() {  # dir [cmake options]
  local dir=$1; shift
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS" --target lprgate camsim
}

run() {  # build-dir pytest-arguments...
  local dir=$1; shift
  local code=0
  LPRGATE_BIN="$ROOT/$dir/bin/lprgate" CAMSIM_BIN="$ROOT/$dir/bin/camsim" SAMPLES_DIR="$ROOT/samples" \
    ARTIFACTS_DIR="$ROOT/build/artifacts" \
    "$PYTHON" -m pytest -q -p no:cacheprovider --basetemp="$ROOT/$dir/testrun/lprgate" "$@" || code=$?
  # pytest's 5 means no test was collected: that is a failure here.
  if [ "$code" = 5 ]; then echo "test-console: no tests collected" >&2; return 1; fi
  return "$code"
}

mkdir -p build/artifacts
build build/linux
run build/linux apps/lprgate/tests/console "$@"

build build/asan -DDURIRERA_SANITIZE=address
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run build/asan apps/lprgate/tests/console/test_api.py apps/lprgate/tests/console/test_history.py \
    apps/lprgate/tests/console/test_nothing_lost.py apps/lprgate/tests/console/test_front.py "$@"
# The service's own threads (hub, intake, front, HTTP workers) under TSan;
# the front's tests stay out: with many event streams closing at once TSan
# reports inside Debian's compiled cpp-httplib (its frames only). GCC
# 12's TSan needs the address-space randomisation off.
build build/tsan -DDURIRERA_SANITIZE=thread
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" setarch "$(uname -m)" -R \
  bash -c "$(declare -f run); ROOT='$ROOT' PYTHON='$PYTHON'; run build/tsan apps/lprgate/tests/console/test_api.py apps/lprgate/tests/console/test_history.py apps/lprgate/tests/console/test_nothing_lost.py $*"
echo "test-console: passed (screenshots: build/artifacts/lane-grid.png, lanes-zh.png, history-en.png, day-zh.png, ...)"
