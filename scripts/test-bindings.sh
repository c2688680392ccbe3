#!/usr/bin/env bash
# The C# binding's tests under Mono, the Python binding installed into a
# virtual environment (no package index) with its pytest tests, and the
# three lane examples, each against camsim over loopback.
#   scripts/test-bindings.sh [BUILD_DIR]     (default build/linux, built)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$(cd "${1:-build/linux}" && pwd)
BIN=$BUILD/bin
CAMSIM=$BIN/camsim
WORK=$BUILD/testrun/bindings
[ -x "$CAMSIM" ] && [ -f "$BIN/libDURIRera.so" ] || { echo "build $BUILD first"; exit 1; }
rm -rf "$WORK"
mkdir -p "$WORK"
export LD_LIBRARY_PATH=$BIN${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
started=$(date +%s)
part() { echo "--- $* ($(( $(date +%s) - started )) s)"; }
fail() { echo "FAIL: $*"; exit 1; }

part "C# binding under Mono"
MCS=(mcs -langversion:7 -warnaserror+ -nologo)
"${MCS[@]}" -target:library -out:"$WORK/DURIRera.Net.dll" bindings/csharp/*.cs
"${MCS[@]}" -r:"$WORK/DURIRera.Net.dll" -out:"$WORK/BindingTests.exe" bindings/csharp/tests/BindingTests.cs
"${MCS[@]}" -r:"$WORK/DURIRera.Net.dll" -out:"$WORK/Lane.exe" examples/csharp/Lane.cs
mkdir -p "$WORK/csharp"
(cd "$WORK" && timeout 120 mono BindingTests.exe "$CAMSIM" "$ROOT/samples" "$WORK/csharp") ||
    fail "C# binding tests"

part "Python binding: install without a package index, then pytest"
# A copy keeps the build's leftovers out of the source tree.
cp -r bindings/python "$WORK/python-src"
/usr/bin/python3 -m venv --system-site-packages "$WORK/venv"
"$WORK/venv/bin/pip" install -q --no-index --no-build-isolation "$WORK/python-src"
installed=$(cd "$WORK" && venv/bin/python -c 'import durirera; print(durirera.__file__)')
case $installed in "$WORK/venv/"*) ;; *) fail "durirera was imported from $installed, not the environment" ;; esac
status=0
(cd "$WORK" && DURIRERA_LIBRARY="$BIN/libDURIRera.so" DURIRERA_CAMSIM="$CAMSIM" DURIRERA_SAMPLES="$ROOT/samples" \
    timeout 120 venv/bin/python -m pytest -q -p no:cacheprovider python-src/tests) || status=$?
[ "$status" = 5 ] && fail "pytest found no tests"
[ "$status" = 0 ] || fail "Python binding tests (pytest exit $status)"

part "examples against camsim"
cc -std=c11 -Wall -Wextra -Werror -I api examples/c/lane.c -L"$BIN" -lDURIRera -o "$WORK/lane"
# run_example NAME COMMAND...: the lane controller on a free port for three
# plate results (two on its list, one not), camsim as the camera.
run_example() {
    local name=$1 port="" pid attempt
    shift
    local log=$WORK/$name.log cam=$WORK/$name-camsim.log
    for attempt in 1 2 3 4 5; do
        local candidate=$(( 20000 + (RANDOM * 32768 + RANDOM + $$) % 40000 ))
        (cd "$WORK" && exec timeout 60 "$@" "$candidate" 3) >"$log" 2>&1 &
        pid=$!
        while ! grep -q "listening on port" "$log" && kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
        if grep -q "listening on port" "$log"; then port=$candidate; break; fi
        wait "$pid" || true
    done
    [ -n "$port" ] || { cat "$log"; fail "$name: no free port"; }
    timeout 60 "$CAMSIM" --server "127.0.0.1:$port" --plates 3 --interval-ms 100 >"$cam" 2>&1 ||
        { kill "$pid" 2>/dev/null; cat "$log" "$cam"; fail "$name: camsim exit"; }
    wait "$pid" || { cat "$log" "$cam"; fail "$name: the example did not finish cleanly"; }
    local opened shown spoken
    opened=$(grep -c "<- 'R' open the barrier" "$cam" || true)
    shown=$(grep -c 'LED free text "欢迎光临;"' "$cam" || true)
    spoken=$(grep -c 'speak (interrupt 0) "欢迎光临"' "$cam" || true)
    grep -q "plate 京A12345 from 127.0.0.2" "$log" && grep -q "plate 粤C24680 from 127.0.0.2" "$log" &&
        grep -q "not on the list" "$log" && [ "$opened/$shown/$spoken" = 2/2/2 ] ||
        { cat "$log" "$cam"; fail "$name: expected 3 plates printed and 2 barriers opened with welcome shown and spoken (got $opened/$shown/$spoken)"; }
    echo "$name: 3 plates, 2 opened with welcome shown and spoken (port $port)"
}
run_example c "$WORK/lane"
# The C example prints the camera events, in order, and no console line of
# the library (it switched them off).
grep -q '^camera 127.0.0.2 admitted (device ID "", firmware IPC_Charge_A_4.0)$' "$WORK/c.log" &&
    grep -q '^camera 127.0.0.2 left: \(SocketClose\|closed by the camera\)$' "$WORK/c.log" &&
    [ "$(grep -n 'admitted\|^plate' "$WORK/c.log" | head -n 1 | grep -c admitted)" = 1 ] ||
    { cat "$WORK/c.log"; fail "c: the camera events are missing or out of order"; }
grep -q 'connected in\|cilent disconnect\|thread end' "$WORK/c.log" && { cat "$WORK/c.log"; fail "c: the library wrote to standard output"; }
run_example csharp mono "$WORK/Lane.exe"
run_example python env PYTHONUNBUFFERED=1 PYTHONIOENCODING=utf-8 DURIRERA_LIBRARY="$BIN/libDURIRera.so" "$WORK/venv/bin/python" "$ROOT/examples/python/lane.py"

part "bindings and examples passed"
