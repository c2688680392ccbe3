#!/usr/bin/env bash
# Packs the NuGet package DURIRera.Net-<version>.nupkg with Debian's nuget
# (under Mono) from bindings/csharp/nuget/DURIRera.Net.package.xml:
#   scripts/pack-nuget.sh VERSION ASSEMBLY_DIR WIN_X86_DLL WIN_X64_DLL LINUX_SO OUT_DIR
# ASSEMBLY_DIR holds DURIRera.Net.dll and DURIRera.Net.xml (the .NET
# Framework build of bindings/csharp/net45). Prints the package's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# = 6 ] || { echo "usage: $0 VERSION ASSEMBLY_DIR WIN_X86_DLL WIN_X64_DLL LINUX_SO OUT_DIR" >&2; exit 2; }
version=$1 assembly=$2 x86=$3 x64=$4 linux=$5 out=$6
command -v nuget >/dev/null || { echo "pack-nuget: nuget is missing (apt-get install nuget)" >&2; exit 1; }
for f in "$assembly/DURIRera.Net.dll" "$assembly/DURIRera.Net.xml" "$x86" "$x64" "$linux"; do
    [ -f "$f" ] || { echo "pack-nuget: $f is missing" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
stage=$out/nuget-stage
rm -rf "$stage"
mkdir -p "$stage/lib/net45" "$stage/build/net45" "$stage/runtimes/win-x86/native" \
    "$stage/runtimes/win-x64/native" "$stage/runtimes/linux-x64/native"
cp "$root/LICENSE" "$stage/"
cp "$assembly/DURIRera.Net.dll" "$assembly/DURIRera.Net.xml" "$stage/lib/net45/"
cp "$root/bindings/csharp/nuget/DURIRera.Net.targets" "$stage/build/net45/"
cp "$x86" "$stage/runtimes/win-x86/native/DURIRera.dll"
cp "$x64" "$stage/runtimes/win-x64/native/DURIRera.dll"
cp -L "$linux" "$stage/runtimes/linux-x64/native/libDURIRera.so"
# Release builds of the Linux library carry debug information (for the
# dbgsym Debian package); the NuGet package takes it without.
strip --strip-debug "$stage/runtimes/linux-x64/native/libDURIRera.so"
cp "$root/bindings/csharp/nuget/DURIRera.Net.package.xml" "$stage/DURIRera.Net.nuspec"
# nuget keeps its caches under HOME: a folder of our own, no network use.
HOME=$out/nuget-home nuget pack "$stage/DURIRera.Net.nuspec" -Version "$version" -BasePath "$stage" \
    -OutputDirectory "$out" -NoPackageAnalysis -NonInteractive >"$out/nuget-pack.log" 2>&1 ||
    { cat "$out/nuget-pack.log" >&2; exit 1; }
package=$out/DURIRera.Net.$version.nupkg
[ -f "$package" ] || { cat "$out/nuget-pack.log" >&2; echo "pack-nuget: no $package" >&2; exit 1; }
rm -rf "$stage" "$out/nuget-home"
echo "$package"
