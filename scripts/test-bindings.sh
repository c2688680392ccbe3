#!/usr/bin/env bash
# The C# binding's tests under Mono, the Python binding installed into a
# virtual environment (no package index) with its pytest tests and its type
# check, the Linux wheel that carries the library in a fresh environment, and
# the lane examples, each against camsim over loopback. Then the C#
# binding as .NET Framework users get it: its classic project built by
# xbuild, the NuGet package DURIRera.Net packed with nuget (with x86 and x64
# DLLs built here with MinGW, Release, library only, in build/nuget-x64 and
# build/nuget-x86), unpacked and checked, a .NET Framework project built
# against it (its build targets copy the right DLLs), and that program run
# against camsim with the package's Linux library. Last, the Pascal unit
# and its lane example (Free Pascal, Delphi mode) against camsim. First of
# all, every Declare of the VB6 module (which cannot be compiled here) and
# every declaration of the Pascal unit is checked against the header.
#   scripts/test-bindings.sh [BUILD_DIR]     (default build/linux, built)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$(cd "${1:-build/linux}" && pwd)
BIN=$BUILD/bin
CAMSIM=$BIN/camsim
WORK=$BUILD/testrun/bindings
[ -x "$CAMSIM" ] && [ -f "$BIN/libDURIRera.so" ] || { echo "build $BUILD first"; exit 1; }
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[ -n "$VERSION" ] || { echo "no project version in $BUILD/CMakeCache.txt"; exit 1; }
rm -rf "$WORK"
mkdir -p "$WORK"
export LD_LIBRARY_PATH=$BIN${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
started=$(date +%s)
part() { echo "--- $* ($(( $(date +%s) - started )) s)"; }
fail() { echo "FAIL: $*"; exit 1; }

part "VB6 module, Pascal unit, C# and Python reasons against the header"
/usr/bin/python3 tests/bindings/check_declarations.py api/DURIRera.h bindings/vb6/DURIRera.bas bindings/pascal/DURIRera.pas \
    bindings/csharp/EventArgs.cs bindings/csharp/CameraServer.cs bindings/python/durirera/_events.py ||
    fail "a declaration of the VB6, Pascal, C# or Python binding disagrees with api/DURIRera.h"

part "C# binding under Mono"
MCS=(mcs -langversion:7 -warnaserror+ -nologo)
# -doc: a public member without XML documentation fails the build (CS1591).
"${MCS[@]}" -target:library -doc:"$WORK/DURIRera.Net.xml" -out:"$WORK/DURIRera.Net.dll" bindings/csharp/*.cs
"${MCS[@]}" -r:"$WORK/DURIRera.Net.dll" -out:"$WORK/BindingTests.exe" bindings/csharp/tests/BindingTests.cs
"${MCS[@]}" -r:"$WORK/DURIRera.Net.dll" -out:"$WORK/Lane.exe" examples/csharp/Lane.cs
# The C# example of the Windows guide compiles against the binding as it is.
awk '/^## From C#/{f=1} f&&/^```csharp/{c=1; next} c&&/^```/{exit} c&&!/^using /{print}' docs/windows-sdk.md >"$WORK/guide-body.cs"
[ -s "$WORK/guide-body.cs" ] || fail "no C# example in the Windows guide"
{ echo "using System; using DURIRera; static class GuideExample { static void Main() {"; cat "$WORK/guide-body.cs"; echo "} }"; } \
    >"$WORK/GuideExample.cs"
"${MCS[@]}" -r:"$WORK/DURIRera.Net.dll" -out:"$WORK/GuideExample.exe" "$WORK/GuideExample.cs" ||
    fail "the C# example of docs/windows-sdk.md does not compile against the binding"
mkdir -p "$WORK/csharp"
(cd "$WORK" && timeout 180 mono BindingTests.exe "$CAMSIM" "$ROOT/samples" "$WORK/csharp" "$VERSION") ||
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
    DURIRERA_VERSION="$VERSION" timeout 180 venv/bin/python -m pytest -q -p no:cacheprovider python-src/tests) ||
    status=$?
[ "$status" = 5 ] && fail "pytest found no tests"
[ "$status" = 0 ] || fail "Python binding tests (pytest exit $status)"

part "Python binding: mypy --strict on the installed package and the examples"
# Debian's mypy, seen through the environment's system site packages: the
# package's sources, then the examples against the installed package (which
# mypy reads only through its py.typed).
(cd "$WORK/python-src" && ../venv/bin/python -m mypy --strict --no-incremental durirera &&
    ../venv/bin/python -m mypy --strict --no-incremental --platform win32 durirera) || fail "mypy --strict durirera"
(cd "$WORK" && venv/bin/python -m mypy --strict --no-incremental "$ROOT"/examples/python/*.py) ||
    fail "mypy --strict on the examples"

part "Python wheels: the Linux wheel with the library in a fresh environment, the pure wheel"
wheels=$(/usr/bin/python3 scripts/build-wheels.py "$WORK/wheels" --pure "linux_$(uname -m)=$BUILD") ||
    fail "build-wheels.py"
echo "$wheels"
linux_wheel=$(echo "$wheels" | grep -- "-linux_")
/usr/bin/python3 -m venv "$WORK/fresh"
# No DURIRERA_LIBRARY, no library path: the library can only come from the wheel.
fresh=(env -u DURIRERA_LIBRARY -u LD_LIBRARY_PATH -u PYTHONPATH)
"${fresh[@]}" "$WORK/fresh/bin/pip" install -q --no-index "$linux_wheel" || fail "pip install of $linux_wheel"
cat >"$WORK/fresh-plate.py" <<'PY'
import subprocess, sys, durirera, durirera._native as native
camsim, folder = sys.argv[1], sys.argv[2]
for attempt in range(20):
    port = 20000 + (hash((attempt, folder)) % 12000)
    try:
        server = durirera.Server(port, log=durirera.Log(folder))
        break
    except durirera.Error as e:
        if e.code != -4:
            raise
plates = []
with server:
    server.on_plate(plates.append)
    subprocess.run([camsim, "--server", f"127.0.0.1:{port}", "--plates", "1", "--plate", "京A12345"],
                   stdout=subprocess.DEVNULL, check=True, timeout=60)
print(f"plate {plates[0].plate} from {plates[0].camera}, {len(plates[0].picture)} bytes")
print(f"library {native.library()._name}: {durirera.sdk_version()}")
PY
mkdir -p "$WORK/fresh-log"
(cd "$WORK" && "${fresh[@]}" PYTHONIOENCODING=utf-8 timeout 90 fresh/bin/python fresh-plate.py "$CAMSIM" "$WORK/fresh-log") \
    >"$WORK/fresh.log" 2>&1 || { cat "$WORK/fresh.log"; fail "the fresh environment received no plate"; }
cat "$WORK/fresh.log"
grep -q "^plate 京A12345 from 127.0.0.2" "$WORK/fresh.log" &&
    grep -q "^library $WORK/fresh/lib/python3[.0-9]*/site-packages/durirera/libDURIRera.so.3: DURIRera_V$VERSION$" \
        "$WORK/fresh.log" || fail "the plate did not come through the wheel's own library"
# The pure wheel installs too, and without a library says what to do.
/usr/bin/python3 -m venv "$WORK/pure"
"${fresh[@]}" "$WORK/pure/bin/pip" install -q --no-index "$(echo "$wheels" | grep -- '-any.whl')" ||
    fail "pip install of the pure wheel"
"${fresh[@]}" "$WORK/pure/bin/python" -c 'import durirera; durirera.sdk_version()' >"$WORK/pure.log" 2>&1 &&
    fail "the pure wheel found a library"
grep -q "set DURIRERA_LIBRARY" "$WORK/pure.log" || { cat "$WORK/pure.log"; fail "the pure wheel's error names no remedy"; }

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
        while ! grep -qs "listening on port" "$log" && kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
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
run_example python-async env PYTHONUNBUFFERED=1 PYTHONIOENCODING=utf-8 DURIRERA_LIBRARY="$BIN/libDURIRera.so" "$WORK/venv/bin/python" "$ROOT/examples/python/lane_async.py"
# The Python examples keep their log in their working folder.
[ -n "$(ls "$WORK"/Log/*.log 2>/dev/null)" ] || fail "the Python examples wrote no log into their working folder"
# The C# binding and the Pascal example turn the library's own standard
# output off: with a library that can, their output holds their own lines.
quiet_output() {  # example name
    nm -D --defined-only "$BIN/libDURIRera.so" | grep -qw zezavaEnableConsoleOutput || return 0
    local stray
    stray=$(grep -v -E '^(plate |  on the list|  not on the list|lane: |camera )' "$WORK/$1.log" || true)
    [ -z "$stray" ] || fail "the $1 example's output holds lines of the library: $stray"
    echo "$1: no line of the library on standard output"
}
quiet_output csharp

part "C# binding for the .NET Framework: xbuild, NuGet package, a project that uses it"
for tool in xbuild nuget file; do
    command -v $tool >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
done
XBUILD=(xbuild /nologo /v:minimal /p:Configuration=Release)
"${XBUILD[@]}" "/p:Version=$VERSION" "/p:BaseIntermediateOutputPath=$WORK/net45-obj/" "/p:OutputPath=$WORK/net45/" \
    bindings/csharp/net45/DURIRera.Net.csproj >"$WORK/xbuild.log" 2>&1 ||
    { cat "$WORK/xbuild.log"; fail "xbuild of bindings/csharp/net45/DURIRera.Net.csproj"; }
grep -q '<member name="T:DURIRera.CameraServer">' "$WORK/net45/DURIRera.Net.xml" ||
    fail "xbuild wrote no XML documentation"
# The Windows DLLs of the package: Release builds of the library alone.
jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
for arch in x64 x86; do
    case $arch in
    x64) toolchain=cmake/mingw-w64-x86_64.cmake ;;
    x86) toolchain=cmake/mingw-w64-i686.cmake ;;
    esac
    tree=$ROOT/build/nuget-$arch
    cmake -S "$ROOT" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DDURIRERA_TESTS=OFF -DDURIRERA_SDK_PART=ON </dev/null >"$WORK/nuget-$arch-cmake.log" 2>&1 ||
        { cat "$WORK/nuget-$arch-cmake.log"; fail "configuring the $arch DLL (MinGW-w64 installed?)"; }
    cmake --build "$tree" -j "$jobs" --target DURIRera </dev/null >"$WORK/nuget-$arch-build.log" 2>&1 ||
        { cat "$WORK/nuget-$arch-build.log"; fail "building the $arch DLL"; }
done
package=$(scripts/pack-nuget.sh "$VERSION" "$WORK/net45" "$ROOT/build/nuget-x86/bin/DURIRera.dll" \
    "$ROOT/build/nuget-x64/bin/DURIRera.dll" "$BIN/libDURIRera.so" "$WORK/nuget") || fail "nuget pack"
[ "$(basename "$package")" = "DURIRera.Net.$VERSION.nupkg" ] || fail "the package is $package"
unpacked=$WORK/nuget/unpacked
bash tests/nuget/check_package.sh "$package" "$VERSION" "$unpacked" || fail "the NuGet package"
# A .NET Framework project that references the package, per platform target:
# what its build targets copy into the output folder.
for platform in AnyCPU x86 x64; do
    out=$WORK/consumer-$platform
    "${XBUILD[@]}" "/p:PackageRoot=$unpacked" "/p:BaseIntermediateOutputPath=$out-obj/" "/p:OutputPath=$out/" \
        "/p:PlatformTarget=$platform" \
        tests/nuget/LaneConsumer.csproj >"$WORK/consumer-$platform.log" 2>&1 ||
        { cat "$WORK/consumer-$platform.log"; fail "the consumer project ($platform) did not build"; }
    case $platform in
    AnyCPU) expect="DURIRera.Net.dll Lane.exe x64/DURIRera.dll x86/DURIRera.dll " ;;
    *) expect="DURIRera.Net.dll DURIRera.dll Lane.exe " ;;
    esac
    got=$(cd "$out" && find . -type f | sed 's|^\./||' | grep -v '\.xml$' | LC_ALL=C sort | tr '\n' ' ')
    [ "$got" = "$expect" ] || fail "the $platform output holds [$got], expected [$expect]"
    for arch in x86 x64; do
        copied=$out/DURIRera.dll
        [ "$platform" = AnyCPU ] && copied=$out/$arch/DURIRera.dll
        [ "$platform" = AnyCPU ] || [ "$platform" = "$arch" ] || continue
        cmp -s "$copied" "$unpacked/runtimes/win-$arch/native/DURIRera.dll" || fail "$platform: $copied is not the $arch DLL"
    done
done
echo "consumer project: AnyCPU gets x86/ and x64/, x86 and x64 get their DLL beside the program"
# The program built against lib/net45/, with the package's Linux library only.
run_example nuget-consumer env LD_LIBRARY_PATH="$unpacked/runtimes/linux-x64/native" mono "$WORK/consumer-AnyCPU/Lane.exe"

part "Pascal unit and its lane example: Free Pascal in Delphi mode, against camsim"
command -v fpc >/dev/null || fail "fpc is missing (scripts/install-deps.sh installs it)"
mkdir -p "$WORK/pascal"
# Warnings are errors (-Sew); the unit is built with the example.
fpc -Mdelphi -Sew -vew -Fubindings/pascal -Fl"$BIN" -FU"$WORK/pascal" -FE"$WORK/pascal" examples/pascal/lane.dpr \
    >"$WORK/pascal/fpc.log" 2>&1 || { cat "$WORK/pascal/fpc.log"; fail "fpc could not build the Pascal unit and example"; }
run_example pascal "$WORK/pascal/lane"
quiet_output pascal

part "bindings and examples passed"
