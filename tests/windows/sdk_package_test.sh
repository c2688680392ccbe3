#!/usr/bin/env bash
# The SDK package as an integrator gets it: DURIRera-<version>-windows.zip
# holds what it promises (libraries, tools, header, documentation, the C#,
# Pascal, VB6 and Python bindings, the NuGet package, the examples, the
# samples), every relative link of its text files resolves inside it, its
# DLLs are Release builds of the right architecture with plain-named
# exports and no runtime DLLs, each DURIRera.lib links an MSVC-ABI host
# through lld-link (/SAFESEH on x86) that runs under Wine, the symbols
# archive holds the debug information of every DLL and EXE that their debug
# links name (and gdb finds SocketInit's source line through it), and its
# x86 lprhost.exe receives three plate results from its
# x86 camsim.exe under 32-bit Wine. With STDCALL_HOST set (stdcall_host.exe
# of an x86 build), the 32-bit application test runs once more against the
# package's Release DLL.
#   [STDCALL_HOST=exe] tests/windows/sdk_package_test.sh ZIP SYMBOLS_ZIP WORK_DIR WINE_COMMAND...
# WINE_COMMAND ends in the 32-bit loader (.../wine); the 64-bit one beside
# it (.../wine64) runs the x64 host with the same environment.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
check_exports=$root/scripts/check-exports.sh
source "$root/scripts/lprhost-ready.sh"
zip=$1
symbols_zip=$2
work=$3
shift 3
wine=("$@")
wine64=("${wine[@]}")
wine64[${#wine64[@]}-1]=$(dirname "${wine[${#wine[@]}-1]}")/wine64
limit_s=120
version=$(basename "$zip" | sed -n 's/^DURIRera-\(.*\)-windows\.zip$/\1/p')

rm -rf "$work"
mkdir -p "$work"
cd "$work"
cmake -E tar xf "$zip"
cmake -E tar xf "$symbols_zip"
sdk=DURIRera-$version-windows
[ -d "$sdk" ] || { echo "FAIL: $zip holds no $sdk/"; exit 1; }
fail() {
    echo "FAIL: $*"
    for log in lprhost.log camsim.log check-x64.log check-x86.log; do
        [ -f "$log" ] && { echo "--- $log"; cat "$log"; }
    done
    exit 1
}

# What the package holds: fixed files, and the sources of the repository
# that it carries whole (every C# source, every document, the Python
# binding without its tests). The Windows guide is also WINDOWS.md.
expected="CHANGELOG.md LICENSE README.md WINDOWS.md include/DURIRera.h samples/ConfigA.ini samples/whitelist-en.csv samples/whitelist-zh.csv"
expected="$expected nuget/DURIRera.Net.$version.nupkg bindings/pascal/DURIRera.pas bindings/vb6/DURIRera.bas"
expected="$expected bindings/csharp/DURIRera.Net.csproj bindings/csharp/net45/DURIRera.Net.csproj"
expected="$expected bindings/csharp/nuget/DURIRera.Net.package.xml bindings/csharp/nuget/DURIRera.Net.targets"
expected="$expected bindings/csharp/lib/net45/DURIRera.Net.dll bindings/csharp/lib/net45/DURIRera.Net.xml"
expected="$expected examples/c/lane.c examples/csharp/Lane.cs examples/python/lane.py examples/pascal/lane.dpr"
for f in "$root"/bindings/csharp/*.cs; do expected="$expected bindings/csharp/$(basename "$f")"; done
for f in "$root"/docs/*; do expected="$expected docs/$(basename "$f")"; done
expected="$expected $(cd "$root" && git ls-files bindings/python 2>/dev/null | grep -v -E '^bindings/python/(tests/|\.)' | tr '\n' ' ')"
for arch in x64 x86; do
    for f in DURIRera.dll DURIRera.lib libDURIRera.dll.a DURIRera.def lprhost.exe camsim.exe; do
        expected="$expected $arch/$f"
    done
done
found=$(cd "$sdk" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
want=$(echo "$expected" | tr ' ' '\n' | grep -v '^$' | LC_ALL=C sort | tr '\n' ' ')
[ "$found" = "$want" ] || fail "package holds [$found], expected [$want]"
/usr/bin/python3 "$here/check_links.py" "$sdk" || fail "links that do not resolve inside the package"
bash "$root/tests/nuget/check_package.sh" "$PWD/$sdk/nuget/DURIRera.Net.$version.nupkg" "$version" "$work/nupkg" ||
    fail "the package's NuGet package"
for arch in x86 x64; do
    cmp -s "$work/nupkg/runtimes/win-$arch/native/DURIRera.dll" "$sdk/$arch/DURIRera.dll" ||
        fail "the NuGet package's win-$arch DLL is not the zip's $arch/DURIRera.dll"
done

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
    # The symbols of each file: debug information that its debug link names.
    for f in DURIRera.dll lprhost.exe camsim.exe; do
        /usr/bin/python3 "$here/check_debuglink.py" "$sdk/$arch/$f" "$sdk-symbols/$arch/$f.debug" "$prefix-objdump" ||
            fail "$arch/$f and its symbols"
    done
    # What a debugger makes of it: no source line from the DLL alone, the
    # line of SocketInit once its .debug lies beside it (the debug link).
    probe=$work/gdb-$arch
    rm -rf "$probe"
    mkdir -p "$probe"
    cp "$dll" "$probe/"
    line() { gdb -nx -batch -ex "info line SocketInit" "$probe/DURIRera.dll" 2>&1 | tail -n 1; }
    if line | grep -q '^Line [0-9]* of ".*\.cpp"'; then fail "$arch/DURIRera.dll gives source lines without its symbols"; fi
    cp "$sdk-symbols/$arch/DURIRera.dll.debug" "$probe/"
    line | grep -q '^Line [0-9]* of "\./server/[a-z_]*\.cpp"' ||
        fail "gdb found no source line of SocketInit through the debug link ($arch): $(line)"
    # DURIRera.lib as Visual C++ links it, the host run beside the DLL.
    emulator=("${wine[@]}")
    [ "$arch" = x64 ] && emulator=("${wine64[@]}")
    bash "$here/msvc_link_test.sh" "$arch" "$sdk/$arch/DURIRera.lib" "$dll" "$sdk/include" "$version" \
        "$work/msvc-$arch" "${emulator[@]}" || fail "$arch/DURIRera.lib through lld-link"
done
found=$(cd "$sdk-symbols" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')
want="x64/DURIRera.dll.debug x64/camsim.exe.debug x64/lprhost.exe.debug x86/DURIRera.dll.debug x86/camsim.exe.debug x86/lprhost.exe.debug "
[ "$found" = "$want" ] || fail "the symbols archive holds [$found], expected [$want]"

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
echo "package $(basename "$zip"): contents, links, NuGet package, both DLLs, symbols (gdb finds source lines), both import libraries through lld-link, three plates through the x86 tools: ok"

if [ -n "${STDCALL_HOST:-}" ]; then
    # Beside the Release DLL, which LoadLibraryA then finds first.
    cp "$STDCALL_HOST" .
    bash "$here/stdcall_host_test.sh" "$PWD/$(basename "$STDCALL_HOST")" "$PWD/camsim.exe" \
        "$PWD/../samples/whitelist-en.csv" "$work/stdcall_host" "${wine[@]}" >"$work/stdcall_host.log" 2>&1 ||
        { cat "$work/stdcall_host.log"; fail "the 32-bit application test failed against the Release DLL"; }
    echo "package: the 32-bit application test passed against the Release x86 DLL"
fi
