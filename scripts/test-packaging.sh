#!/usr/bin/env bash
# The installed and the packaged library: a build configured without a
# type is Release; the library carries its versioned soname; an install
# into a temporary prefix runs (lprhost --help, and lprhost with camsim for
# one plate result, from the installed files only); the Debian packages
# (runtime, development, tools, and the lprgate service) are built, extracted, and the C example is
# built against the extracted tree and run with the packaged camsim.
#   scripts/test-packaging.sh     (build/package; DURIRERA_PACKAGE_BUILD overrides)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DURIRERA_PACKAGE_BUILD:-$root/build/package}
work=$build/check
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
fail() { echo "test-packaging: FAILED: $*"; exit 1; }
grep() { LC_ALL=C command grep "$@"; }

echo "--- configure and build (no build type given)"
rm -rf "$build"
cmake -S "$root" -B "$build" -G Ninja -DDURIRERA_TESTS=OFF </dev/null >/dev/null
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" || fail "the default build type is not Release"
cmake --build "$build" -j"$jobs" </dev/null >/dev/null
mkdir -p "$work"

echo "--- install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir=$(dirname "$(find "$prefix" -name 'libDURIRera.so.3.3.0' | head -n 1)")
[ -f "$libdir/libDURIRera.so.3.3.0" ] || fail "no libDURIRera.so.3.3.0 installed"
[ "$(readlink "$libdir/libDURIRera.so.3")" = libDURIRera.so.3.3.0 ] || fail "libDURIRera.so.3 does not name libDURIRera.so.3.3.0"
[ "$(readlink "$libdir/libDURIRera.so")" = libDURIRera.so.3 ] || fail "libDURIRera.so does not name libDURIRera.so.3"
readelf -d "$libdir/libDURIRera.so.3.3.0" | grep -q 'SONAME.*\[libDURIRera.so.3\]' || fail "the soname is not libDURIRera.so.3"
readelf -d "$prefix/bin/lprhost" | grep -q 'NEEDED.*\[libDURIRera.so.3\]' || fail "lprhost does not need libDURIRera.so.3"
runpath=$(readelf -d "$prefix/bin/lprhost" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p')
echo "installed lprhost RUNPATH: $runpath"
[ "$runpath" = "\$ORIGIN/../$(basename "$libdir")" ] || fail "installed lprhost has RUNPATH '$runpath'"

unset LD_LIBRARY_PATH
"$prefix/bin/lprhost" --help >"$work/help.out" || fail "the installed lprhost --help exited $?"
grep -q '^usage: lprhost' "$work/help.out" || fail "the installed lprhost printed no usage"
"$prefix/bin/camsim" --help >/dev/null 2>&1 || [ $? = 2 ] || fail "the installed camsim does not run"
bash "$root/tests/tools_pair_test.sh" "$prefix/bin/lprhost" "$prefix/bin/camsim" "$work/pair" ||
    fail "the installed lprhost and camsim did not exchange a plate result"

echo "--- Debian packages"
cmake --build "$build" --target package-deb </dev/null >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "package-deb"; }
packages=$build/packages
for p in durirera3 durirera-dev durirera-tools; do
    [ -f "$packages/${p}_3.3.0_$(dpkg --print-architecture).deb" ] || fail "no package $p"
done
dpkg-deb -f "$packages"/durirera-dev_*.deb Depends | grep -q 'durirera3 (= 3.3.0)' || fail "durirera-dev does not depend on durirera3"
dpkg-deb -f "$packages"/durirera-tools_*.deb Depends | grep -q 'durirera3 (= 3.3.0)' || fail "durirera-tools does not depend on durirera3"
dpkg-deb -f "$packages"/durirera3_*.deb Depends | grep -q 'libiniparser' || fail "durirera3 does not depend on libiniparser"
dpkg-deb -c "$packages"/durirera3_*.deb | grep -q 'include/' && fail "the runtime package holds the header"
tree=$work/extracted
rm -rf "$tree"
for deb in "$packages"/*.deb; do dpkg-deb -x "$deb" "$tree"; done
echo "extracted: $(cd "$tree" && find . -type f -o -type l | sort | tr '\n' ' ')"
"$tree/usr/bin/lprhost" --help >/dev/null || fail "the packaged lprhost does not run from the extracted tree"

# The C example when it is there, else the smallest consumer.
example=$root/examples/c/lane.c
[ -f "$example" ] || example=$root/tests/consumer/consumer.c
pc=$(find "$tree" -name durirera.pc | head -n 1)
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs durirera)
lib=$(pkg-config --variable=libdir durirera)
echo "pkg-config in the extracted tree: $flags"
cc -std=c11 -Wall -Werror "$example" $flags -Wl,-rpath,"$lib" -o "$work/example" ||
    fail "$(basename "$example") did not build against the packages"
ldd "$work/example" | grep -q "$lib/libDURIRera.so.3" || fail "the example does not load the packaged library"
if [ "$(basename "$example")" = consumer.c ]; then
    "$work/example" || fail "the example built against the packages failed"
else
    # The lane example with the packaged camsim: one plate result.
    cd "$work"
    lane_pid=""
    cam_pid=""
    trap 'for p in $cam_pid $lane_pid; do kill "$p" 2>/dev/null || true; done' EXIT
    for attempt in 1 2 3 4 5 6 7 8; do
        port=$(( 20000 + (RANDOM * 32768 + RANDOM + $$) % 40000 ))
        "$work/example" "$port" 1 </dev/null >lane.log 2>&1 &
        lane_pid=$!
        for i in $(seq 100); do
            grep -q 'listening on port' lane.log && break
            kill -0 "$lane_pid" 2>/dev/null || break
            sleep 0.05
        done
        grep -q 'listening on port' lane.log && break
        wait "$lane_pid" || true
        lane_pid=""
    done
    [ -n "$lane_pid" ] || { cat lane.log; fail "the lane example did not start"; }
    timeout 60 "$tree/usr/bin/camsim" --server "127.0.0.1:$port" --plates 1 --heartbeat-ms 1000 </dev/null >camsim.log 2>&1 &
    cam_pid=$!
    status=0
    timeout 60 tail --pid="$lane_pid" -f /dev/null || status=$?
    wait "$lane_pid" || status=$?
    lane_pid=""
    wait "$cam_pid" || true
    cam_pid=""
    grep -q 'lane: 1 plate result(s), stopped' lane.log || { cat lane.log camsim.log; fail "the lane example got no plate result"; }
    echo "lane example (built against the packages): one plate result from the packaged camsim"
    [ "$status" = 0 ] || fail "the lane example exited $status"
    cd "$root"
fi
mkdir -p "$work/cmake-consumer"
cmake -S "$root/tests/consumer" -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$tree/usr" >"$work/cmake-consumer.log" ||
    fail "find_package(DURIRera) in the extracted tree"
cmake --build "$work/cmake-consumer" >>"$work/cmake-consumer.log" || fail "the CMake consumer did not build against the packages"
"$work/cmake-consumer/consumer" || fail "the CMake consumer failed"
# lprgate's service package, when lprgate was built.
if ls "$packages"/durirera-gate_*.deb >/dev/null 2>&1; then
    bash "$root/apps/lprgate/scripts/test-package.sh" "$packages" "$work/gate" || fail "the durirera-gate package"
fi
echo "test-packaging: ok ($(cd "$packages" && ls *.deb | tr '\n' ' '))"
