#!/usr/bin/env bash
# The 32-bit application test: stdcall_host (its own __stdcall declarations
# of every export) starts the server, one camsim camera is admitted, answers
# the state query and the white-list upload and sends one plate result.
#   tests/windows/stdcall_host_test.sh HOST CAMSIM WHITELIST_CSV WORK_DIR EMULATOR...
set -euo pipefail
host=$1
camsim=$2
csv=$3
work=$4
shift 4
emulator=("$@")
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lprhost-ready.sh"
limit_s=90

rm -rf "$work"
mkdir -p "$work/archive"
cd "$work"
# The white list is converted into the .txt beside it: a copy of our own.
cp "$csv" whitelist.csv
# The DLL is found beside the host.
started=$(date +%s)
host_pid=""
cam_pid=""
trap stop_programs EXIT
fail() {
    echo "FAIL: $*"
    echo "--- host.log"; cat host.log 2>/dev/null || true
    echo "--- camsim.log"; cat camsim.log 2>/dev/null || true
    exit 1
}
over() { [ $(( $(date +%s) - started )) -ge $limit_s ]; }

"${emulator[@]}" "$host" whitelist.csv "archive\\" </dev/null >host.log 2>&1 &
host_pid=$!
port=""
while [ -z "$port" ]; do
    # (host.log may not exist yet: the host opens it as it starts)
    port=$(LC_ALL=C sed -n 's/^READY \([0-9]*\).*/\1/p' host.log 2>/dev/null || true)
    [ -n "$port" ] && break
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended before its server listened"
    over && fail "the host did not start in time"
    sleep 0.05
done

# The camera stays connected after its plate result until the host is done.
"${emulator[@]}" "$camsim" --server "127.0.0.1:$port" --plates 1 --heartbeat-ms 500 --duration-ms 60000 --quiet \
    </dev/null >camsim.log 2>&1 &
cam_pid=$!

wait_host "the host did not finish within ${limit_s} s"
[ "$host_status" = 0 ] || fail "the host exited $host_status"
LC_ALL=C grep -q '^PASS' host.log || fail "the host did not pass"
pictures=$(find archive -name '*.jpg' | wc -l)
[ "$pictures" = 1 ] || fail "expected 1 archived picture, found $pictures"
LC_ALL=C tr -d '\r' <host.log
