#!/usr/bin/env bash
# lprhost tells the operator what happens and why: --help and unknown
# options, a start that fails (no ConfigA.ini, a port that is no number, a
# port in use), --service until SIGTERM, CONNECTED / REFUSED / DISCONNECTED
# lines with their reasons, white-list progress lines and csv-check.
#   tests/lprhost_diagnostics_test.sh LPRHOST CAMSIM WORK_DIR SAMPLES_DIR
set -euo pipefail
lprhost=$1
camsim=$2
work=$3
samples=$4
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lprhost-ready.sh"
limit_s=60

rm -rf "$work"
mkdir -p "$work"
cd "$work"
work=$(pwd)
started=$(date +%s)
pids=()
lprhost_pid=""
stop() {
    exec 3>&- 2>/dev/null || true
    for pid in "${pids[@]}" $lprhost_pid; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap stop EXIT
fail() {
    echo "FAIL: $*"
    for f in *.log; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
    exit 1
}
grep() { LC_ALL=C command grep "$@"; }
over() { [ $(( $(date +%s) - started )) -ge $limit_s ]; }
# Waits until file holds the pattern (or the time is over).
wait_for() {  # file pattern
    while ! grep -q -- "$2" "$1" 2>/dev/null; do
        over && fail "no \"$2\" in $1"
        sleep 0.05
    done
}
expect_exit() {  # code command...
    local want=$1; shift
    local got=0
    "$@" || got=$?
    [ "$got" = "$want" ] || fail "$* exited $got, not $want"
}

echo "--- options"
expect_exit 0 "$lprhost" --help >help.out 2>help.err
grep -q '^usage: lprhost' help.out || fail "--help printed no usage on standard output"
[ ! -s help.err ] || fail "--help wrote to standard error"
expect_exit 2 "$lprhost" --frobnicate >bad.out 2>bad.err
grep -q 'unknown option --frobnicate' bad.err || fail "no \"unknown option\""

echo "--- failed starts"
mkdir -p noconfig && (cd noconfig && expect_exit 1 "$lprhost" --dir . </dev/null >start.log 2>&1)
grep -q "no ConfigA.ini in $work/noconfig" noconfig/start.log || fail "missing ConfigA.ini not named"
mkdir -p badport && printf '[server]\nport = nine\n' >badport/ConfigA.ini
(cd badport && expect_exit 1 "$lprhost" --dir . </dev/null >start.log 2>&1)
grep -q 'ConfigA.ini: port is not a number ("nine")' badport/start.log || fail "bad port not named"
mkdir -p bom && printf '\xEF\xBB\xBF[server]\nport = 9000\n' >bom/ConfigA.ini
(cd bom && expect_exit 1 "$lprhost" --dir . </dev/null >start.log 2>&1)
grep -q 'ConfigA.ini begins with a byte-order mark' bom/start.log || fail "byte-order mark not named"

# A server on a free port; a second one on the same port must say it is
# in use, also with the port from ConfigA.ini.
start_lprhost service.log "$lprhost" --port @PORT@ --dir service --service
host=$lprhost_pid
pids+=($lprhost_pid)
lprhost_pid=""
port=$lprhost_port
[ -n "$port" ] || fail "no free port found"
expect_exit 3 "$lprhost" --port "$port" --dir taken </dev/null >taken.log 2>&1
grep -q "port $port is already in use" taken.log || fail "port in use not named"
mkdir -p fromconfig && printf '[server]\nport = %d\n' "$port" >fromconfig/ConfigA.ini
(cd fromconfig && expect_exit 3 "$lprhost" --dir . </dev/null >start.log 2>&1)
grep -q "port $port taken from ConfigA.ini" fromconfig/start.log || fail "the configured port was not printed"
grep -q "port $port is already in use" fromconfig/start.log || fail "configured port in use not named"

echo "--- --service with no standard input, CONNECTED, DISCONNECTED, SIGTERM"
"$camsim" --server "127.0.0.1:$port" --duration-ms 1500 --heartbeat-ms 500 </dev/null >camsim1.log 2>&1 &
pids+=($!)
wait_for service.log 'CONNECTED camera 127.0.0.2 (admitted) device ID "" firmware "IPC_Charge_A_4.0"'
wait_for service.log 'DISCONNECTED camera 127.0.0.2: closed by the camera'
"$camsim" --server "127.0.0.1:$port" --local-ip 127.0.0.3 --version IPC_Charge_A_3.9 --duration-ms 1500 \
    --heartbeat-ms 500 </dev/null >camsim-old.log 2>&1 &
pids+=($!)
wait_for service.log 'REFUSED camera 127.0.0.3: firmware too old for the version gate ("IPC_Charge_A_3.9")'
grep -q 'DISCONNECTED camera 127.0.0.3' service.log && fail "a refused camera was reported as disconnected"
kill -0 "$host" 2>/dev/null || fail "lprhost --service did not keep running"
kill -TERM "$host"
status=0
wait "$host" || status=$?
[ "$status" = 0 ] || fail "lprhost --service exited $status on SIGTERM"
grep -q ' STOPPED' service.log || fail "no STOPPED line after SIGTERM"

echo "--- typed commands: white-list upload with progress, progress ALL, csv-check"
cp "$samples/whitelist-zh.csv" list.csv
printf 'userId,begin,end,changeTime\n1,2026-13-01 0:00,2026-1-2 0:00,2026-1-1 0:00\n2,x,y,z\n' >faulty.csv
mkfifo commands
"$lprhost" --port "$port" --dir typed <commands >typed.log 2>&1 &
host=$!
pids+=("$host")
exec 3>commands
wait_for typed.log ' READY'
"$camsim" --server "127.0.0.1:$port" --duration-ms 30000 --heartbeat-ms 500 --whitelist-dir got \
    </dev/null >camsim2.log 2>&1 &
pids+=($!)
wait_for typed.log 'CONNECTED camera 127.0.0.2'
echo "whitelist ALL $work/list.csv" >&3
wait_for typed.log 'CMD zezavaImportWhiteList(ALL, .*) = 0 (upload started;'
wait_for typed.log 'WHITELIST camera 127.0.0.2 progress 100% state 4'
wait_for typed.log 'PROGRESS camera 127.0.0.2 progress [0-9]*% state 2 (sending)'
echo "progress ALL" >&3
wait_for typed.log 'PROGRESS camera 127.0.0.2 progress 100% state 4 (complete)'
echo "open 127.0.0.9" >&3
wait_for typed.log 'CMD zezavaOpen(127.0.0.9) = -2 (no admitted camera answers to the key;'
echo "csv-check $work/faulty.csv" >&3
wait_for typed.log 'CSV faulty row: '
echo "quit" >&3
status=0
wait "$host" || status=$?
[ "$status" = 0 ] || fail "lprhost exited $status after quit"
# The library's check stops at the first faulty row, as an upload does.
[ "$(grep -c 'CSV faulty row: ' typed.log)" = 1 ] || fail "csv-check did not report the first faulty row once"
grep -q 'DISCONNECTED camera 127.0.0.2: SocketClose' typed.log || fail "quit did not report the camera left by SocketClose"
grep -q 'see DURIRera.h' typed.log && fail "a result was left unexplained"

echo "--- csv-check from the command line"
expect_exit 0 "$lprhost" csv-check "$samples/whitelist-en.csv" >check-en.log 2>&1
expect_exit 1 "$lprhost" csv-check faulty.csv >check-faulty.log 2>&1
grep -q 'NOT OK' check-faulty.log || fail "csv-check did not fail the faulty file"
printf '\xEF\xBB\xBFuserId,begin,end,changeTime\n' >bom.csv
expect_exit 1 "$lprhost" csv-check bom.csv >check-bom.log 2>&1
grep -q 'byte-order mark' check-bom.log || fail "csv-check did not name the byte-order mark"
echo "lprhost diagnostics: ok (port $port)"
