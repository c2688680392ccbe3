#!/usr/bin/env bash
# Checks what the built library exports against the public header.
#
#   scripts/check-exports.sh <build-dir> <linux|windows>
#
# Every export of libDURIRera.so (nm -D --defined-only) or DURIRera.dll (its
# export table, x86_64-w64-mingw32-objdump -p) must be a function declared
# with DURIRERA_API in api/DURIRera.h, and every declared function that the
# binary defines must be exported. Anything else the binary exports fails
# the check, except the few symbols that the linker and the C runtime add.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 <build-dir> <linux|windows>" >&2
    exit 2
fi
build=$1
kind=$2
root=$(cd "$(dirname "$0")/.." && pwd)
header=$root/api/DURIRera.h

# Names declared as "DURIRERA_API <type> name(" (the macro's own #defines
# left out).
declared=$(grep -v '^[[:space:]]*#' "$header" | tr '\n' ' ' |
    grep -oE 'DURIRERA_API[^;(]*\(' |
    sed -E 's/[[:space:]]*\($//; s/.*[^A-Za-z0-9_]//' | sort -u)
if [ -z "$declared" ]; then
    echo "check-exports: no DURIRERA_API declarations found in $header" >&2
    exit 1
fi

case $kind in
linux)
    lib=$build/bin/libDURIRera.so
    [ -f "$lib" ] || { echo "check-exports: $lib not found" >&2; exit 1; }
    exported=$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | sort -u)
    # Every symbol the binary defines, also the hidden ones (empty when
    # the library is stripped).
    defined=$(nm --defined-only "$lib" 2>/dev/null | awk 'NF >= 3 { print $3 }' | sort -u || true)
    system='^(_init|_fini|_edata|_end|__bss_start|__gmon_start__)$'
    ;;
windows)
    lib=$build/bin/DURIRera.dll
    [ -f "$lib" ] || { echo "check-exports: $lib not found" >&2; exit 1; }
    objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
    nm_tool=${NM:-x86_64-w64-mingw32-nm}
    # The names of the export table: "[   0] SocketClose" lines after
    # "[Ordinal/Name Pointer] Table", up to the next blank line.
    exported=$("$objdump" -p "$lib" |
        awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
             on && NF == 0 { on = 0 }
             on && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { print $NF }' | sort -u)
    defined=$("$nm_tool" --defined-only "$lib" 2>/dev/null | awk 'NF >= 3 { print $3 }' | sort -u || true)
    system='^$'
    ;;
*)
    echo "usage: $0 <build-dir> <linux|windows>" >&2
    exit 2
    ;;
esac

status=0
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
if [ -z "$built" ]; then
    echo "check-exports: $lib exports none of the declared functions"
    status=1
fi
if [ $status -eq 0 ]; then
    count=$(echo "$built" | wc -l)
    total=$(echo "$declared" | wc -l)
    echo "check-exports: $lib exports exactly $count of the $total declared functions:"
    echo "$built" | sed 's/^/  /'
fi
exit $status
