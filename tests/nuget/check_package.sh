#!/usr/bin/env bash
# The NuGet package DURIRera.Net as nuget wrote it: unpacked into WORK_DIR,
# it holds exactly the assembly with its XML documentation, the build
# targets, the licence and the three native libraries (each of its
# platform), besides NuGet's own bookkeeping, and carries VERSION.
#   tests/nuget/check_package.sh PACKAGE VERSION WORK_DIR
set -euo pipefail
package=$1 version=$2 work=$3
fail() { echo "FAIL: $(basename "$package"): $*"; exit 1; }
[ "$(basename "$package")" = "DURIRera.Net.$version.nupkg" ] || fail "named for another version than $version"
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && unzip -q "$package") || fail "does not unzip"
found=$(cd "$work" && find . -type f | sed 's|^\./||' |
    grep -v -E '^(_rels/|package/|\[Content_Types\]\.xml$|DURIRera\.Net\.nuspec$)' | LC_ALL=C sort | tr '\n' ' ')
want="LICENSE build/net45/DURIRera.Net.targets lib/net45/DURIRera.Net.dll lib/net45/DURIRera.Net.xml runtimes/linux-x64/native/libDURIRera.so runtimes/win-x64/native/DURIRera.dll runtimes/win-x86/native/DURIRera.dll "
[ "$found" = "$want" ] || fail "holds [$found], expected [$want]"
grep -q "<id>DURIRera.Net</id>" "$work/DURIRera.Net.nuspec" || fail "its id is not DURIRera.Net"
grep -q "<version>$version</version>" "$work/DURIRera.Net.nuspec" || fail "its version is not $version"
grep -q '<member name="T:DURIRera.CameraServer">' "$work/lib/net45/DURIRera.Net.xml" || fail "the XML documentation is empty"
while read -r file format; do
    file -b "$work/$file" | grep -q "$format" || fail "$file is $(file -b "$work/$file"), expected $format"
done <<'TABLE'
runtimes/win-x86/native/DURIRera.dll PE32 executable (DLL).*Intel 80386
runtimes/win-x64/native/DURIRera.dll PE32+ executable (DLL).*x86-64
runtimes/linux-x64/native/libDURIRera.so ELF 64-bit LSB shared object, x86-64
lib/net45/DURIRera.Net.dll Mono/.Net assembly
TABLE
echo "package $(basename "$package"): layout, version and the three native libraries: ok"
