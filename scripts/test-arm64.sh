#!/usr/bin/env bash
# The library, camsim and lprhost cross-built for 64-bit ARM (aarch64) with
# Debian's cross toolchain, the native suite run under qemu-aarch64 (the
# link, dialogue, results, commands, white-list, table and reassembly tests,
# and lprhost exchanging a plate result with camsim), the arm64 Debian
# packages and the aarch64 wheel.
#   scripts/test-arm64.sh      (build/linux-arm64 and build/linux-arm64-package)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
test_jobs=${DURIRERA_TEST_JOBS:-4}
build=$root/build/linux-arm64
package=$root/build/linux-arm64-package
work=$package/check
started=$(date +%s)
part() { echo "--- $* ($(( $(date +%s) - started )) s)"; }
fail() { echo "test-arm64: FAILED: $*"; exit 1; }
quiet() {  # log, command...: the command's output goes to log, shown when it fails
    local log=$1
    shift
    "$@" </dev/null >"$log" 2>&1 || { tail -n 60 "$log"; fail "$* (see $log)"; }
}
need() {  # file, package hint
    [ -e "$1" ] || { echo "test-arm64: $1 is missing (apt-get install $2; scripts/install-deps.sh)" >&2; exit 1; }
}
need /usr/bin/aarch64-linux-gnu-g++ g++-aarch64-linux-gnu
need /usr/bin/qemu-aarch64 qemu-user
need /usr/lib/aarch64-linux-gnu/libiniparser.so libiniparser-dev:arm64
need /usr/lib/aarch64-linux-gnu/libcrypto.so libssl-dev:arm64
need /usr/lib/aarch64-linux-gnu/libgtest.a libgtest-dev:arm64

part "cross build (Debug, with the tests)"
mkdir -p "$root/build"
quiet "$root/build/linux-arm64.configure.log" cmake --preset linux-arm64
quiet "$build/build.log" cmake --build "$build" -j"$jobs"
file -L "$build/bin/libDURIRera.so.3" | grep -q 'ARM aarch64' || fail "the library is not an aarch64 file"

part "the suite under qemu-aarch64"
# Every test program runs through the preset's emulator. Left out: the
# installed-package test (it builds a consumer with the host's compiler),
# lprhost's diagnostics script (it runs lprhost without the emulator), and the
# tests that start the test program again by exec — the lock checks' death
# tests, the killed-host delivery test, the process-end flush of the log and
# the two processes converting one list —, which only a kernel that runs
# aarch64 files itself can do. The sender tests run
# alone afterwards: their full-socket set-up needs the loopback to have
# settled, which emulated programs beside them on a busy machine delay.
# Emulated timing is uneven, so a test that fails is run once more (the log
# keeps both runs).
left_out='tools_installed_package|lprhost_diagnostics|LockCheckTest\..*|KilledHost\..*|LogThreadTest\.TheProcessEndFlushesTheQueue|PartFileTest\.TwoProcesses.*'
ctest --test-dir "$build" --output-on-failure -j"$test_jobs" --timeout 300 --repeat until-pass:2 \
    -E "^($left_out|SenderTest\..*)\$" </dev/null >"$build/ctest.log" 2>&1 ||
    { tail -n 80 "$build/ctest.log"; fail "tests under qemu-aarch64"; }
ctest --test-dir "$build" --output-on-failure -j1 --timeout 300 --repeat until-pass:2 -R '^SenderTest\.' \
    </dev/null >>"$build/ctest.log" 2>&1 || { tail -n 80 "$build/ctest.log"; fail "sender tests under qemu-aarch64"; }
grep -E 'tests passed|Total Test time' "$build/ctest.log"
# link, dialogue, results, commands, white list, camera table, reassembly.
for suite in Encode Decode UnescapeRun StreamTest SenderTest HandshakeTest DeviceRequestTest PlateTest ReceiveTest \
             TrailerTable CommandFrames LedTest VoiceTest WhiteListTest ConvertTest TableTest SlotTest StreamDiffTest \
             tools_lprhost_camsim; do
    grep -qE "Test +#[0-9]+: ${suite}[ .].* Passed" "$build/ctest.log" ||
        fail "no $suite test ran under qemu-aarch64"
done

part "arm64 Debian packages and the aarch64 wheel (Release)"
rm -rf "$package"
mkdir -p "$package"
quiet "$package/configure.log" cmake -S "$root" -B "$package" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release -DDURIRERA_TESTS=OFF
quiet "$package/build.log" cmake --build "$package" -j"$jobs"
quiet "$package/cpack.log" cmake --build "$package" --target package-deb
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$package/CMakeCache.txt")
runtime=$package/packages/durirera3_${version}_arm64.deb
[ -f "$runtime" ] || fail "no durirera3_${version}_arm64.deb (packages: $(ls "$package/packages"))"
[ "$(dpkg-deb -f "$runtime" Architecture)" = arm64 ] || fail "durirera3 is not an arm64 package"
dpkg-deb -f "$runtime" Depends | grep -q 'libiniparser' || fail "durirera3 (arm64) does not depend on libiniparser"
mkdir -p "$work"
rm -rf "$work/tree"
dpkg-deb -x "$runtime" "$work/tree"
file -L "$work/tree/usr/lib/aarch64-linux-gnu/libDURIRera.so.3" 2>/dev/null | grep -q 'ARM aarch64' ||
    file -L "$work/tree"/usr/lib*/libDURIRera.so.3 | grep -q 'ARM aarch64' || fail "durirera3 (arm64) holds no aarch64 library"
echo "packages: $(cd "$package/packages" && ls ./*.deb | tr '\n' ' ')"
echo "durirera3 Depends: $(dpkg-deb -f "$runtime" Depends)"

wheel=$(/usr/bin/python3 scripts/build-wheels.py "$work/wheels" linux_aarch64="$package")
unzip -l "$wheel"
unzip -o -q "$wheel" 'durirera/libDURIRera.so.3' -d "$work/wheel"
file "$work/wheel/durirera/libDURIRera.so.3" | grep -q 'ARM aarch64' || fail "the aarch64 wheel holds no aarch64 library"
# pip takes the wheel for an aarch64 machine (and refuses it for this one).
rm -rf "$work/target"
/usr/bin/python3 -m pip install -q --root-user-action=ignore --no-index --no-deps --only-binary=:all: --platform linux_aarch64 \
    --target "$work/target" --find-links "$work/wheels" durirera || fail "pip does not take the aarch64 wheel"
[ -f "$work/target/durirera/libDURIRera.so.3" ] || fail "pip installed no library from the aarch64 wheel"

# The wheel's library on arm64: the C lane example linked against it, under
# qemu, with the arm64 camsim for three plate results.
aarch64-linux-gnu-gcc -std=c11 -Wall -Wextra -Werror -I api examples/c/lane.c \
    "$work/target/durirera/libDURIRera.so.3" -Wl,-rpath,'$ORIGIN' -o "$work/target/durirera/lane"
emulator=(/usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu
          -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib:/usr/lib/aarch64-linux-gnu)
port=""
for attempt in 1 2 3 4 5; do
    candidate=$(( 20000 + (RANDOM * 32768 + RANDOM + $$) % 12000 ))
    (cd "$work" && exec timeout 120 "${emulator[@]}" "$work/target/durirera/lane" "$candidate" 3) >"$work/lane.log" 2>&1 &
    lane=$!
    while ! grep -q "listening on port" "$work/lane.log" && kill -0 "$lane" 2>/dev/null; do sleep 0.05; done
    if grep -q "listening on port" "$work/lane.log"; then port=$candidate; break; fi
    wait "$lane" || true
done
[ -n "$port" ] || { cat "$work/lane.log"; fail "the lane example found no free port"; }
timeout 120 "${emulator[@]}" "$build/bin/camsim" --server "127.0.0.1:$port" --plates 3 --interval-ms 100 \
    >"$work/camsim.log" 2>&1 || { kill "$lane" 2>/dev/null; cat "$work/lane.log" "$work/camsim.log"; fail "camsim (arm64)"; }
wait "$lane" || { cat "$work/lane.log" "$work/camsim.log"; fail "the lane example (arm64) did not finish cleanly"; }
[ "$(grep -c '^plate ' "$work/lane.log")" = 3 ] || { cat "$work/lane.log"; fail "the lane example did not print 3 plates"; }
echo "arm64 lane example with the wheel's library: 3 plates from the arm64 camsim (port $port)"

part "arm64 passed"
