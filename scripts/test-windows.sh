#!/usr/bin/env bash
# Builds the Windows x64 DLL and its tests (preset "windows", MinGW-w64)
# and runs every test under Wine through ctest.
#
#   scripts/test-windows.sh            # build/windows
#   DURIRERA_WINDOWS_BUILD=dir scripts/test-windows.sh
#
# Works headless, without standard input and in a bare environment (LANG
# unset): Wine gets its own prefix, a Chinese UTF-8 locale (code page 936,
# which GBK file names need) and a persistent wineserver, all inside the
# build folder. The wineserver is stopped when the script ends.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${DURIRERA_WINDOWS_BUILD:-$root/build/windows}
case $build in /*) ;; *) build=$PWD/$build ;; esac
jobs=${DURIRERA_TEST_JOBS:-4}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

for tool in x86_64-w64-mingw32-g++-posix "$wine" "$wineserver" localedef; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "test-windows: $tool is missing (apt-get install g++-mingw-w64-x86-64-posix wine64 locales)" >&2
        exit 1
    }
done
if [ ! -f /usr/share/i18n/locales/zh_CN ]; then
    echo "test-windows: the zh_CN locale source is missing (apt-get install locales)" >&2
    exit 1
fi

start=$(date +%s)
cd "$root"
cmake --preset windows -B "$build" </dev/null
cmake --build "$build" -j "$(nproc)" </dev/null
built=$(date +%s)

# Code page 936 for Wine: a zh_CN.UTF-8 locale of our own, compiled from
# the sources of the locales package (nothing is installed system-wide).
locale_dir=$build/locale
if [ ! -f "$locale_dir/zh_CN.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$locale_dir"
    # localedef warns (exit 1) about details of the source that do not
    # matter here; the check below decides.
    localedef -i zh_CN -f UTF-8 "$locale_dir/zh_CN.UTF-8" >"$build/localedef.log" 2>&1 || true
    [ -f "$locale_dir/zh_CN.UTF-8/LC_CTYPE" ] || {
        echo "test-windows: localedef failed:" >&2
        cat "$build/localedef.log" >&2
        exit 1
    }
fi

# Wine's own commands get the environment that the emulator in
# cmake/mingw-w64-x86_64.cmake gives each test program. Nothing of it is
# exported: host tools that tests run (grep, bash) keep the caller's locale.
export HOME=${HOME:-$build}
wine_env=(env -u DISPLAY -u WAYLAND_DISPLAY
    WINEPREFIX="$build/wineprefix"
    WINEDEBUG=-all,err+module
    WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko prompts
    LOCPATH="$locale_dir"
    LC_ALL=zh_CN.UTF-8)

stop_wineserver() { "${wine_env[@]}" "$wineserver" -k >/dev/null 2>&1 || true; }

# Wine's output always goes to files: helper processes that inherit a pipe
# keep it open, and whoever reads it (ctest, a CI log) waits forever.
wine_log=$build/wine.log
: >"$wine_log"
# A wineserver left over from an earlier, interrupted run on this prefix.
stop_wineserver
"${wine_env[@]}" "$wineserver" -w >/dev/null 2>&1 || true
if [ ! -f "$build/wineprefix/system.reg" ]; then
    echo "test-windows: creating the Wine prefix in $build/wineprefix"
    "${wine_env[@]}" "$wine" wineboot -i </dev/null >>"$wine_log" 2>&1
    "${wine_env[@]}" "$wineserver" -w
fi
# A persistent server with the prefix's helper processes already running:
# each test program then starts in a fraction of a second.
trap stop_wineserver EXIT
"${wine_env[@]}" "$wineserver" -p </dev/null >>"$wine_log" 2>&1
"${wine_env[@]}" "$wine" wineboot </dev/null >>"$wine_log" 2>&1

status=0
# Under load Wine now and then fails to start a program at all (it exits at
# once with no output); a test that fails is run once more, so only a test
# that fails twice counts.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2 </dev/null || status=$?
end=$(date +%s)
echo "test-windows: build $((built - start)) s, Wine set-up and tests $((end - built)) s"
exit $status
