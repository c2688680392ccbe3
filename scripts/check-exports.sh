#!/usr/bin/env bash
# Checks what the built library exports against the public header.
#
#   scripts/check-exports.sh <build-dir> <linux|windows>
#   scripts/check-exports.sh --dll <DURIRera.dll> <x64|x86>
#
# Every export of libDURIRera.so (nm -D --defined-only) or DURIRera.dll (its
# export table, objdump -p) must be a function declared with DURIRERA_API in
# api/DURIRera.h, and every declared function that the binary defines must
# be exported. The library exports exactly the names listed below: the 26
# of 3.2 and those added since, nothing else and nothing less. Anything else the binary exports fails the check, except the
# few symbols that the linker and the C runtime add.
# For a DLL (x64 or x86, found from the file) also: the names are plain
# (SocketInit, never SocketInit@4), api/DURIRera.def lists exactly the
# declared names, the DLL needs no runtime DLL (only system DLLs), and it
# imports none of the narrow (system code page) file and path functions.
set -euo pipefail

usage() {
    echo "usage: $0 <build-dir> <linux|windows> | --dll <DURIRera.dll> <x64|x86>" >&2
    exit 2
}
[ $# -eq 2 ] || [ $# -eq 3 ] || usage
root=$(cd "$(dirname "$0")/.." && pwd)
header=$root/api/DURIRera.h
if [ "$1" = --dll ]; then
    [ $# -eq 3 ] || usage
    lib=$2
    kind=windows
else
    [ $# -eq 2 ] || usage
    build=$1
    kind=$2
    case $kind in
    linux) lib=$build/bin/libDURIRera.so ;;
    windows) lib=$build/bin/DURIRera.dll ;;
    *) usage ;;
    esac
fi
[ -f "$lib" ] || { echo "check-exports: $lib not found" >&2; exit 1; }

# Names declared as "DURIRERA_API <type> name(" (the macro's own #defines
# left out).
declared=$(grep -v '^[[:space:]]*#' "$header" | tr '\n' ' ' |
    grep -oE 'DURIRERA_API[^;(]*\(' |
    sed -E 's/[[:space:]]*\($//; s/.*[^A-Za-z0-9_]//' | sort -u)
if [ -z "$declared" ]; then
    echo "check-exports: no DURIRERA_API declarations found in $header" >&2
    exit 1
fi

# The exports of the release, in the order of the header.
release_names="SocketInit SocketClose zezavaSetCommunicateWay getZQCAMinfo
    InitZQRecvImageCallbackFun InitZQQueryDeviceStateCallbackFun InitZQQueryWhiteListProgressCallbackFun
    CaptureImage zezavaReboot zezavaGetVersion zezavaOpen zezavaClose zezavaCompelOpen zezavaRevert
    zezavaQueryStatus zezavaLedShow_P zezavaLedShow zezavaLedShow_Z3 zezavaLedShow_ZF1 zqVoiceSetting
    zqBroadcastContent zezavaImportWhiteList zezavaQueryWhiteListProgress zezavaEnableSaveLog
    zezavaGetSDKVersion zezavaEnableSaveImage
    InitZQCameraEventCallbackFun zezavaCheckWhiteList zezavaEnableConsoleOutput
    zezavaSetDeliveryThread zezavaSetAcknowledgeAfterCallback"
release=$(echo $release_names | tr ' ' '\n' | sort -u)

status=0
undeclared=$(comm -23 <(echo "$release") <(echo "$declared") || true)
if [ -n "$undeclared" ]; then
    echo "check-exports: api/DURIRera.h does not declare:"
    echo "$undeclared" | sed 's/^/  /'
    status=1
fi
case $kind in
linux)
    exported=$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | sort -u)
    # Every symbol the binary defines, also the hidden ones (empty when
    # the library is stripped).
    defined=$(nm --defined-only "$lib" 2>/dev/null | awk 'NF >= 3 { print $3 }' | sort -u || true)
    system='^(_init|_fini|_edata|_end|__bss_start|__gmon_start__)$'
    ;;
windows)
    # The architecture from the file itself; that architecture's binutils.
    if x86_64-w64-mingw32-objdump -f "$lib" | grep -q 'file format pei-i386'; then
        arch=x86 prefix=i686-w64-mingw32
    else
        arch=x64 prefix=x86_64-w64-mingw32
    fi
    if [ $# -eq 3 ] && [ "$3" != "$arch" ]; then
        echo "check-exports: $lib is an $arch DLL, not $3"
        exit 1
    fi
    objdump=${OBJDUMP:-$prefix-objdump}
    nm_tool=${NM:-$prefix-nm}
    dump=$("$objdump" -p "$lib")
    # The names of the export table: "[   0] SocketClose" lines after
    # "[Ordinal/Name Pointer] Table", up to the next blank line.
    exported=$(echo "$dump" |
        awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
             on && NF == 0 { on = 0 }
             on && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { print $NF }' | sort -u)
    # Symbols of a stripped Release DLL: none; of x86 ones without the
    # leading underscore and the @n of __stdcall.
    defined=$("$nm_tool" --defined-only "$lib" 2>/dev/null | awk 'NF >= 3 { print $3 }' |
        sed -E 's/@[0-9]+$//' | { if [ $arch = x86 ]; then sed 's/^_//'; else cat; fi } | sort -u || true)
    system='^$'

    decorated=$(echo "$exported" | grep '@' || true)
    if [ -n "$decorated" ]; then
        echo "check-exports: $lib exports decorated names:"
        echo "$decorated" | sed 's/^/  /'
        status=1
    fi
    def_names=$(sed -n '/^EXPORTS/,$p' "$root/api/DURIRera.def" | sed '1d; s/;.*//' | awk 'NF { print $1 }' | sort -u)
    if [ "$def_names" != "$release" ]; then
        echo "check-exports: api/DURIRera.def and the release's names differ:"
        diff <(echo "$def_names") <(echo "$release") | sed 's/^/  /' || true
        status=1
    fi
    # DLLs it needs: system DLLs only (the MinGW runtime is linked in).
    imported_dlls=$(echo "$dump" | awk '/DLL Name:/ { print $3 }' | sort -u)
    foreign=$(echo "$imported_dlls" | grep -viE '^(kernel32|msvcrt|ws2_32|bcrypt|advapi32|user32)\.dll$' || true)
    if [ -n "$foreign" ]; then
        echo "check-exports: $lib needs DLLs beside the system's:"
        echo "$foreign" | sed 's/^/  /'
        status=1
    fi
    # Functions it imports; narrow file and path functions would read GBK
    # paths in the system code page.
    imported=$(echo "$dump" | awk '/^\t[ 0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print $NF }' | sort -u)
    narrow=$(echo "$imported" | grep -xE '(CreateFile|CreateDirectory|RemoveDirectory|GetFileAttributes|GetFileAttributesEx|SetFileAttributes|DeleteFile|MoveFile|MoveFileEx|CopyFile|FindFirstFile|FindFirstFileEx|GetFullPathName|SetCurrentDirectory|GetCurrentDirectory|GetTempPath|GetModuleFileName|GetPrivateProfileString|LoadLibrary)A|fopen|freopen|_open|_sopen|_stat|_stat32|_stat64|_stati64|_access|_mkdir|_rmdir|_unlink|remove|rename|_findfirst|_findfirst64|_chdir|_getcwd' || true)
    # LoadLibraryA of the MinGW runtime's own start-up (a fixed ASCII name).
    narrow=$(echo "$narrow" | grep -vx 'LoadLibraryA' || true)
    if [ -n "$narrow" ]; then
        echo "check-exports: $lib imports narrow file functions (system code page):"
        echo "$narrow" | sed 's/^/  /'
        status=1
    fi
    ;;
esac

extra=$(comm -23 <(echo "$exported") <(echo "$declared") | grep -Ev "$system" || true)
if [ -n "$extra" ]; then
    echo "check-exports: $lib exports names that api/DURIRera.h does not declare:"
    echo "$extra" | sed 's/^/  /'
    status=1
fi
if [ -n "$defined" ]; then
    hidden=$(comm -12 <(echo "$defined") <(echo "$declared") | comm -23 - <(echo "$exported") || true)
    if [ -n "$hidden" ]; then
        echo "check-exports: $lib defines declared functions without exporting them:"
        echo "$hidden" | sed 's/^/  /'
        status=1
    fi
fi
built=$(comm -12 <(echo "$exported") <(echo "$declared"))
missing=$(comm -23 <(echo "$release") <(echo "$exported") || true)
if [ -n "$missing" ]; then
    echo "check-exports: $lib does not export:"
    echo "$missing" | sed 's/^/  /'
    status=1
fi
unlisted=$(comm -23 <(echo "$built") <(echo "$release") || true)
if [ -n "$unlisted" ]; then
    echo "check-exports: $lib exports declared names that the release does not list:"
    echo "$unlisted" | sed 's/^/  /'
    status=1
fi
if [ $status -eq 0 ]; then
    count=$(echo "$built" | wc -l)
    total=$(echo "$declared" | wc -l)
    echo "check-exports: $lib exports exactly $count of the $total declared functions:"
    echo "$built" | sed 's/^/  /'
fi
exit $status
