#!/usr/bin/env bash
# The library at work in well under a minute: builds what it needs (Debug,
# build/demo, without the tests), starts the demo host lprhost on a free loopback port with a
# fresh folder out/demo-<time>, lets one simulated camera (camsim) be
# admitted and send three plate results with a sample picture made by
# camsim (one drawn for each plate), shows the results as they arrive and the archived pictures, and
# stops both programs by their process ids.
#   scripts/demo.sh            (DURIRERA_SKIP_INSTALL=1 skips the package check)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DURIRERA_DEMO_BUILD:-$root/build/demo}
limit_s=${DURIRERA_DEMO_LIMIT_S:-50}  # the run itself, after the build
cd "$root"
source scripts/lprhost-ready.sh

# ---- install and build if needed ----------------------------------------
# install-deps.sh installs only what is missing (a second or two when
# everything is there already), and only what the demo needs: compiler,
# cmake, ninja, iniparser and OpenSSL. The demo's build has no tests, so it
# needs no GoogleTest (and never Wine, MinGW or clang).
if [ "${DURIRERA_SKIP_INSTALL:-0}" != 1 ]; then
    scripts/install-deps.sh demo
fi
if [ ! -f "$build/build.ninja" ]; then
    echo "demo: configuring $build"
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDURIRERA_TESTS=OFF </dev/null >/dev/null
fi
echo "demo: building lprhost and camsim"
cmake --build "$build" --target lprhost camsim </dev/null >/dev/null
lprhost=$build/bin/lprhost
camsim=$build/bin/camsim

# ---- the run --------------------------------------------------------------
out=$root/out/demo-$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"
started=$(date +%s)
host_pid=""
lprhost_pid=""
cam_pid=""
trap stop_programs EXIT
fail() {
    echo "demo: FAILED: $*"
    echo "demo: the programs' output is in $out/lprhost.log and $out/camsim.log"
    exit 1
}
grep() { LC_ALL=C command grep "$@"; }
over() { [ $(( $(date +%s) - started )) -ge "$limit_s" ]; }
# GBK (plates, colour names, archive paths) for a UTF-8 terminal.
show() { iconv -f GBK -t UTF-8 2>/dev/null || cat; }

cd "$out"
"$camsim" --write-sample sample.jpg --plate "京A12345" >/dev/null
echo "demo: folder $out"
echo "demo: sample picture sample.jpg ($(stat -c %s sample.jpg) bytes): a 640x360 JPEG with the camera's trailer;"
echo "      camsim draws one like it for each plate it sends"

start_lprhost lprhost.log "$lprhost" --port @PORT@ --dir "$out" --exit-after-plates 3 --timeout-ms $(( limit_s * 1000 ))
host_pid=$lprhost_pid
lprhost_pid=""
port=$lprhost_port
[ -n "$port" ] || fail "no free port found"
echo "demo: lprhost (pid $host_pid) listens on port $port"

"$camsim" --server "127.0.0.1:$port" --plates 3 --interval-ms 700 --heartbeat-ms 2000 \
    --plate "京A12345" --plate "沪B67890" --plate "粤C24680" </dev/null >camsim.log 2>&1 &
cam_pid=$!
echo "demo: camsim (pid $cam_pid) plays camera 127.0.0.2"
echo

# Show lprhost's lines as they come, until it has its three results.
shown=0
while :; do
    lines=$(grep -c '' lprhost.log || true)
    if [ "$lines" -gt "$shown" ]; then
        sed -n "$((shown + 1)),${lines}p" lprhost.log | grep -E ' (PLATE|ARCHIVED|DONE|TIMEOUT|CONNECTED|CONFIG|FAILED) |connected' || true
        shown=$lines
    fi
    kill -0 "$host_pid" 2>/dev/null || break
    over && fail "no three plate results within $limit_s s"
    sleep 0.1
done
host_status=0
wait "$host_pid" || host_status=$?
host_pid=""
sed -n "$((shown + 1)),\$p" lprhost.log | grep -E ' (PLATE|ARCHIVED|DONE|TIMEOUT) ' || true
cam_status=0
wait "$cam_pid" || cam_status=$?
cam_pid=""
[ "$host_status" = 0 ] || fail "lprhost exited with $host_status"

echo
echo "demo: what the camera saw:"
grep -E ' == ' camsim.log
echo
echo "demo: archived pictures:"
find "$out/CaptureImage" -type f -name '*.jpg' -printf '  %s bytes  %p\n' | sort -k3 | show
count=$(find "$out/CaptureImage" -type f -name '*.jpg' | wc -l)
echo "demo: log file: $(find "$out/Log" -type f 2>/dev/null | head -n 1)"
[ "$count" = 3 ] || fail "expected 3 archived pictures, found $count"
[ "$cam_status" = 0 ] || fail "camsim exited with $cam_status"
echo "demo: done in $(( $(date +%s) - started )) s; everything is in $out"
