#!/usr/bin/env bash
# lprhost and camsim against each other: lprhost starts the server on a free
# loopback port, one camsim camera is admitted and sends one plate result
# (with a lost piece that the library asks for again), and lprhost must
# print it, file it in the archive and exit 0.
#   tests/tools_pair_test.sh LPRHOST CAMSIM WORK_DIR [EMULATOR ...]
# With an emulator (Wine for the Windows build) both programs run under it.
set -euo pipefail
lprhost=$1
camsim=$2
work=$3
shift 3
emulator=("$@")
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lprhost-ready.sh"
limit_s=90

rm -rf "$work"
mkdir -p "$work"
cd "$work"
started=$(date +%s)
host_pid=""
lprhost_pid=""
cam_pid=""
trap stop_programs EXIT
fail() {
    echo "FAIL: $*"
    echo "--- lprhost.log"; cat lprhost.log 2>/dev/null || true
    echo "--- camsim.log"; cat camsim.log 2>/dev/null || true
    exit 1
}
# Logs hold GBK bytes (Windows) or UTF-8: match bytes, whatever the locale.
grep() { LC_ALL=C command grep "$@"; }
over() { [ $(( $(date +%s) - started )) -ge $limit_s ]; }

start_lprhost lprhost.log "${emulator[@]}" "$lprhost" --port @PORT@ --dir out --exit-after-plates 1 --timeout-ms 60000
host_pid=$lprhost_pid
lprhost_pid=""
port=$lprhost_port
[ -n "$port" ] || fail "no free port found"

"${emulator[@]}" "$camsim" --server "127.0.0.1:$port" --plates 1 --lose-pieces 2 --heartbeat-ms 1000 \
    </dev/null >camsim.log 2>&1 &
cam_pid=$!

wait_host "no plate result within ${limit_s} s"
cam_status=0
wait "$cam_pid" || cam_status=$?
cam_pid=""

[ "$host_status" = 0 ] || fail "lprhost exited $host_status"
[ "$cam_status" = 0 ] || fail "camsim exited $cam_status"
grep -q 'PLATE camera 127.0.0.2 plate .*A12345 colour 3 .*rectangle {220,250,420,300}' lprhost.log ||
    fail "lprhost printed no plate result"
grep -q 'ARCHIVED .*A12345).jpg ([0-9]* bytes on disk)' lprhost.log || fail "the picture was not archived"
# The camera's CONNECTED line came when it was admitted, before its plate.
first=$(grep -m 1 -o 'CONNECTED camera 127.0.0.2 (admitted)\|PLATE camera 127.0.0.2' lprhost.log || true)
[ "$first" = 'CONNECTED camera 127.0.0.2 (admitted)' ] || fail "no CONNECTED line before the first plate"
grep -q "missing pieces 2" camsim.log || fail "the lost piece was not asked for"
pictures=$(find out -name '*.jpg' | wc -l)
[ "$pictures" = 1 ] || fail "expected 1 archived picture, found $pictures"
echo "lprhost and camsim: one plate result on port $port, archived: $(find out -name '*.jpg' -printf '%s bytes\n')"
