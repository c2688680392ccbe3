#!/usr/bin/env bash
# The SDK package as an integrator gets it: DURIRera-<version>-windows.zip
# holds what it promises, its DLLs are Release builds of the right
# architecture with plain-named exports and no runtime DLLs, and its x86
# lprhost.exe receives three plate results from its x86 camsim.exe under
# 32-bit Wine. With STDCALL_HOST set (stdcall_host.exe of an x86 build), the
# 32-bit application test runs once more against the package's Release DLL.
#   [STDCALL_HOST=exe] tests/windows/sdk_package_test.sh ZIP WORK_DIR WINE_COMMAND...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check_exports=$here/../../scripts/check-exports.sh
source "$here/../../scripts/lprhost-ready.sh"
zip=$1
work=$2
shift 2
wine=("$@")
limit_s=120

rm -rf "$work"
mkdir -p "$work"
cd "$work"
cmake -E tar xf "$zip"
sdk=$(ls -d DURIRera-*-windows)
fail() {
    echo "FAIL: $*"
    for log in lprhost.log camsim.log check-x64.log check-x86.log; do
        [ -f "$log" ] && { echo "--- $log"; cat "$log"; }
    done
    exit 1
}

expected="LICENSE README.md WINDOWS.md include/DURIRera.h samples/ConfigA.ini samples/whitelist-en.csv samples/whitelist-zh.csv"
for arch in x64 x86; do
    for f in DURIRera.dll DURIRera.lib libDURIRera.dll.a DURIRera.def lprhost.exe camsim.exe; do
        expected="$expected $arch/$f"
    done
done
found=$(cd "$sdk" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
want=$(echo "$expected" | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$found" = "$want" ] || fail "package holds [$found], expected [$want]"

for arch in x64 x86; do
    case $arch in
    x64) prefix=x86_64-w64-mingw32 format=pei-x86-64 ;;
    x86) prefix=i686-w64-mingw32 format=pei-i386 ;;
    esac
    dll=$sdk/$arch/DURIRera.dll
    "$prefix-objdump" -f "$dll" | grep -q "file format $format" || fail "$arch/DURIRera.dll is not $format"
    # Stripped: no symbol table left.
    [ -z "$("$prefix-nm" "$dll" 2>/dev/null || true)" ] || fail "$arch/DURIRera.dll is not stripped"
    bash "$check_exports" --dll "$dll" "$arch" >check-$arch.log || fail "$arch/DURIRera.dll: $(cat check-$arch.log)"
done

# The x86 tools, as they lie in the package.
cd "$sdk/x86"
started=$(date +%s)
host_pid=""
lprhost_pid=""
cam_pid=""
trap stop_programs EXIT
over() { [ $(( $(date +%s) - started )) -ge $limit_s ]; }
start_lprhost lprhost.log "${wine[@]}" lprhost.exe --port @PORT@ --dir out --exit-after-plates 3 --timeout-ms 60000
host_pid=$lprhost_pid
lprhost_pid=""
port=$lprhost_port
[ -n "$port" ] || fail "no free port found"
"${wine[@]}" camsim.exe --server "127.0.0.1:$port" --plates 3 --interval-ms 200 --heartbeat-ms 1000 \
    </dev/null >camsim.log 2>&1 &
cam_pid=$!
wait_host "three plate results did not arrive within ${limit_s} s"
[ "$host_status" = 0 ] || fail "lprhost exited $host_status"
plates=$(LC_ALL=C grep -c 'PLATE camera 127.0.0.2 plate ' lprhost.log || true)
[ "$plates" = 3 ] || fail "lprhost printed $plates plate results, expected 3"
echo "package $(basename "$zip"): contents, both DLLs and three plates through the x86 tools: ok"

if [ -n "${STDCALL_HOST:-}" ]; then
    # Beside the Release DLL, which LoadLibraryA then finds first.
    cp "$STDCALL_HOST" .
    bash "$here/stdcall_host_test.sh" "$PWD/$(basename "$STDCALL_HOST")" "$PWD/camsim.exe" \
        "$PWD/../samples/whitelist-en.csv" "$work/stdcall_host" "${wine[@]}" >"$work/stdcall_host.log" 2>&1 ||
        { cat "$work/stdcall_host.log"; fail "the 32-bit application test failed against the Release DLL"; }
    echo "package: the 32-bit application test passed against the Release x86 DLL"
fi
