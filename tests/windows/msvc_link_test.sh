#!/usr/bin/env bash
# DURIRera.lib as a Visual C++ project uses it: msvc_host.c compiled for
# the MSVC ABI by clang, linked by lld-link against the .lib (with /SAFESEH
# on x86, as Visual Studio's x86 projects pass it), run under Wine beside
# the DLL. The .lib must be in the short import format, every member named
# after the DLL alone, with no path of the machine that built it.
#   tests/windows/msvc_link_test.sh x86|x64 DURIRera.lib DURIRera.dll INCLUDE_DIR VERSION WORK_DIR WINE_COMMAND...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
arch=$1
lib=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
dll=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
include_dir=$(cd "$4" && pwd)
version=$5
work=$6
shift 6
wine=("$@")
fail() { echo "FAIL ($arch): $*"; exit 1; }
case $arch in
x86) target=i686-pc-windows-msvc machine=x86 safeseh=/safeseh entry=hostMain@0 ;;
x64) target=x86_64-pc-windows-msvc machine=x64 safeseh="" entry=hostMain ;;
*) fail "unknown architecture" ;;
esac
for tool in clang lld-link llvm-ar; do
    command -v $tool >/dev/null || fail "$tool is missing (apt-get install clang lld llvm)"
done

rm -rf "$work"
mkdir -p "$work"
cd "$work"

# Short import members only: each named DURIRera.dll, none a long-format
# object with a file name of the build.
members=$(llvm-ar t "$lib" | LC_ALL=C sort -u | tr '\n' ' ')
[ "$members" = "DURIRera.dll " ] || fail "DURIRera.lib has members [$members]"
if LC_ALL=C grep -qaF "$root" "$lib"; then fail "DURIRera.lib holds the path $root"; fi

clang --target=$target -std=c11 -O1 -Wall -Wextra -Werror -ffreestanding -fno-stack-protector \
    -I"$include_dir" "-DEXPECTED_VERSION=\"DURIRera_V$version\"" -c "$here/msvc_host.c" -o msvc_host.obj ||
    fail "clang could not compile msvc_host.c"
# /entry takes the decorated name of the __stdcall entry on x86.
lld-link /nologo /machine:$machine $safeseh /nodefaultlib /subsystem:console "/entry:$entry" \
    /out:msvc_host.exe msvc_host.obj "$lib" >link.log 2>&1 || { cat link.log; fail "lld-link refused DURIRera.lib"; }
cp "$dll" .
status=0
"${wine[@]}" msvc_host.exe </dev/null >run.log 2>&1 || status=$?
[ "$status" = 0 ] || { cat run.log; fail "msvc_host.exe failed check $status (numbered in msvc_host.c)"; }
echo "msvc_host ($arch): clang for $target, lld-link ${safeseh:-(x64)} against DURIRera.lib, 19 checks under Wine: ok"
