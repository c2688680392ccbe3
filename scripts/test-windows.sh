#!/usr/bin/env bash
# Builds the Windows DLL and its tests for x64 (preset "windows") and x86
# (preset "windows-x86") with MinGW-w64, runs every test of each under Wine
# (64-bit and 32-bit) through ctest, then builds the SDK package
# (DURIRera-<version>-windows.zip, Release, both architectures) and its
# symbols archive, and checks the unpacked package: contents, links, the
# NuGet package, symbols, both import libraries through lld-link under
# Wine, and the x86 tools against each other.
#
#   scripts/test-windows.sh              # both architectures and the package
#   scripts/test-windows.sh x64|x86      # one architecture, no package
#   DURIRERA_WINDOWS_BUILD=dir scripts/test-windows.sh x64   # another build folder
#
# Works headless, without standard input and in a bare environment (LANG
# unset): Wine gets its own prefix, a Chinese UTF-8 locale (code page 936,
# which narrow GBK texts of the tools need), an English one (code page 1252,
# for the test of GBK file names on other systems) and a persistent
# wineserver, all inside the build folder. The wineserver is stopped when
# the script ends.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-all}
case $what in all|x64|x86) ;; *) echo "usage: $0 [all|x64|x86]" >&2; exit 2 ;; esac
jobs=${DURIRERA_TEST_JOBS:-4}
build_jobs=$(nproc)
[ "$build_jobs" -le 8 ] || build_jobs=8
wineserver=/usr/lib/wine/wineserver

need() {  # tool, package hint
    command -v "$1" >/dev/null 2>&1 || {
        echo "test-windows: $1 is missing (apt-get install $2)" >&2
        exit 1
    }
}
need localedef locales
need gdb gdb
need "$wineserver" wine64
if [ ! -f /usr/share/i18n/locales/zh_CN ] || [ ! -f /usr/share/i18n/locales/en_US ]; then
    echo "test-windows: the locale sources are missing (apt-get install locales)" >&2
    exit 1
fi

cd "$root"
wine_env=()
stop_wineserver() {
    [ ${#wine_env[@]} -eq 0 ] || "${wine_env[@]}" "$wineserver" -k >/dev/null 2>&1 || true
}
trap stop_wineserver EXIT

# Prepares the locales, the Wine prefix and a persistent wineserver of one
# build folder ($1) for its Wine loader ($2), leaving wine_env set.
start_wine() {
    local build=$1 wine=$2
    # Code pages 936 and 1252 for Wine: locales of our own, compiled from
    # the sources of the locales package (nothing is installed system-wide).
    local locale_dir=$build/locale name
    for name in zh_CN en_US; do
        if [ ! -f "$locale_dir/$name.UTF-8/LC_CTYPE" ]; then
            mkdir -p "$locale_dir"
            # localedef warns (exit 1) about details of the source that do
            # not matter here; the check below decides.
            localedef -i "$name" -f UTF-8 "$locale_dir/$name.UTF-8" >"$build/localedef.log" 2>&1 || true
            [ -f "$locale_dir/$name.UTF-8/LC_CTYPE" ] || {
                echo "test-windows: localedef $name failed:" >&2
                cat "$build/localedef.log" >&2
                exit 1
            }
        fi
    done
    # Wine's own commands get the environment that the emulator of the
    # toolchain file gives each test program. Nothing of it is exported:
    # host tools that tests run (grep, bash) keep the caller's locale.
    export HOME=${HOME:-$build}
    wine_env=(env -u DISPLAY -u WAYLAND_DISPLAY
        WINEPREFIX="$build/wineprefix"
        WINEDEBUG=-all,err+module
        WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko prompts
        LOCPATH="$locale_dir"
        LC_ALL=zh_CN.UTF-8)
    # Wine's output always goes to files: helper processes that inherit a
    # pipe keep it open, and whoever reads it (ctest, a CI log) waits forever.
    local wine_log=$build/wine.log
    : >"$wine_log"
    # A wineserver left over from an earlier, interrupted run on this prefix.
    stop_wineserver
    "${wine_env[@]}" "$wineserver" -w >/dev/null 2>&1 || true
    # Making a prefix now and then fails at once under load ("could not load
    # kernel32.dll"); a second try on a clean folder has always worked.
    local attempt
    for attempt in 1 2 3; do
        [ -f "$build/wineprefix/system.reg" ] && break
        echo "test-windows: creating the Wine prefix in $build/wineprefix"
        if "${wine_env[@]}" "$wine" wineboot -i </dev/null >>"$wine_log" 2>&1 &&
            "${wine_env[@]}" "$wineserver" -w && [ -f "$build/wineprefix/system.reg" ]; then
            break
        fi
        echo "test-windows: the Wine prefix could not be made (try $attempt; see $wine_log)"
        stop_wineserver
        "${wine_env[@]}" "$wineserver" -w >/dev/null 2>&1 || true
        rm -rf "$build/wineprefix"
    done
    [ -f "$build/wineprefix/system.reg" ] || { echo "test-windows: no Wine prefix" >&2; exit 1; }
    # A persistent server with the prefix's helper processes already
    # running: each test program then starts in a fraction of a second.
    "${wine_env[@]}" "$wineserver" -p </dev/null >>"$wine_log" 2>&1
    "${wine_env[@]}" "$wine" wineboot </dev/null >>"$wine_log" 2>&1
}

status=0
summary=()
x86_build=""
# One architecture: build, prepare Wine, run the whole suite.
run_arch() {
    local arch=$1 preset compiler wine build
    case $arch in
    x64) preset=windows; compiler=x86_64-w64-mingw32-g++-posix; wine=/usr/lib/wine/wine64 ;;
    x86) preset=windows-x86; compiler=i686-w64-mingw32-g++-posix; wine=/usr/lib/wine/wine ;;
    esac
    need "$compiler" "g++-mingw-w64-${arch/x64/x86-64}-posix, or -i686-posix for x86"
    need "$wine" "wine64, and wine32 for x86"
    build=$root/build/$preset
    if [ -n "${DURIRERA_WINDOWS_BUILD:-}" ] && [ "$what" != all ]; then
        build=$DURIRERA_WINDOWS_BUILD
        case $build in /*) ;; *) build=$PWD/$build ;; esac
    fi
    local start built end
    start=$(date +%s)
    cmake --preset "$preset" -B "$build" </dev/null >/dev/null
    cmake --build "$build" -j "$build_jobs" </dev/null
    built=$(date +%s)
    start_wine "$build" "$wine"
    # Under load Wine now and then fails to start a program at all (it
    # exits at once with no output); a test that fails is run once more,
    # so only a test that fails twice counts.
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2 </dev/null ||
        status=1
    end=$(date +%s)
    summary+=("$arch: build $((built - start)) s, Wine set-up and tests $((end - built)) s")
    [ "$arch" = x86 ] && x86_build=$build
    [ "$arch" = x86 ] || stop_wineserver
}

overall=$(date +%s)
[ "$what" = x86 ] || run_arch x64
[ "$what" = x64 ] || run_arch x86

if [ "$what" = all ]; then
    # The SDK package, and its x86 tools under 32-bit Wine (the x86
    # build's prefix and wineserver are still up).
    start=$(date +%s)
    cmake --build "$x86_build" --target package-windows </dev/null
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$x86_build/CMakeCache.txt")
    zip=$x86_build/DURIRera-$version-windows.zip
    symbols_zip=${zip%.zip}-symbols.zip
    STDCALL_HOST=$x86_build/bin/stdcall_host.exe bash tests/windows/sdk_package_test.sh "$zip" "$symbols_zip" "$x86_build/testrun/sdk_package" \
        "${wine_env[@]}" /usr/lib/wine/wine || status=1
    end=$(date +%s)
    summary+=("package: built and tested in $((end - start)) s")
fi
for line in "${summary[@]}"; do echo "test-windows: $line"; done
echo "test-windows: $(( $(date +%s) - overall )) s in all"
exit $status
