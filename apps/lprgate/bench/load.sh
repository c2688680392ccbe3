#!/usr/bin/env bash
# lprgate under a fleet: CPU and memory of the service with N cameras each
# sending one plate result per second, against the raw baseline of the same
# run: the demo host lprhost (the library, its archive and log, one line
# printed per result) under the same fleet.
#   apps/lprgate/bench/load.sh [cameras (200)] [seconds (60)]
# Builds the Release programs in build/bench (LOAD_BUILD_DIR chooses another).
# Everything runs over loopback; processes are stopped by their ids.
set -euo pipefail
cd "$(dirname "$0")/../../.."
CAMERAS=${1:-200}
SECONDS_MEASURED=${2:-60}
BUILD=${LOAD_BUILD_DIR:-build/bench}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDURIRERA_BENCH=ON >/dev/null
cmake --build "$BUILD" -j8 --target lprgate camsim lprhost >/dev/null
WORK=$(mktemp -d /tmp/lprgate-load.XXXXXX)
TICKS=$(getconf CLK_TCK)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
status_kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

# measure NAME PID: settles 10 s, then CPU over SECONDS_MEASURED s, RSS now and peak.
measure() {
  local name=$1 pid=$2
  sleep 10
  local t0 c0 t1 c1
  t0=$(date +%s.%N); c0=$(cpu_ticks "$pid")
  sleep "$SECONDS_MEASURED"
  if ! kill -0 "$pid" 2>/dev/null; then echo "$name ended before the measurement did" >&2; exit 1; fi
  t1=$(date +%s.%N); c1=$(cpu_ticks "$pid")
  local cpu
  cpu=$(awk -v c="$((c1 - c0))" -v hz="$TICKS" -v t0="$t0" -v t1="$t1" 'BEGIN {printf "%.2f", 100 * c / hz / (t1 - t0)}')
  echo "$name cpu_percent=$cpu rss_kb=$(status_kb "$pid" VmRSS) peak_kb=$(status_kb "$pid" VmHWM)"
}

fleet() {  # port
  "$BUILD/bin/camsim" --server "127.0.0.1:$1" --cameras "$CAMERAS" --quiet --plates 1000000 --interval-ms 1000 \
    --plate 京A12345 --plate 沪B67890 --plate 粤C24680 >"$WORK/camsim-$1.out" 2>&1 &
  pids+=($!)
}

# The baseline: lprhost with the same fleet.
port=$(free_port)
mkdir -p "$WORK/host"
"$BUILD/bin/lprhost" --port "$port" --dir "$WORK/host" --exit-after-plates 1000000 \
  --timeout-ms $(( (SECONDS_MEASURED + 60) * 1000 )) </dev/null >"$WORK/host.out" 2>&1 &
host=$!; pids+=($host)
sleep 0.5
fleet "$port"
baseline=$(measure lprhost "$host")
kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; pids=()
echo "$baseline"

# lprgate with the same fleet and one console open on the event stream.
port=$(free_port)
"$BUILD/bin/lprgate" --port "$port" --http 127.0.0.1:0 --data "$WORK/gate" >"$WORK/gate.out" 2>&1 &
gate=$!; pids+=($gate)
for _ in $(seq 50); do grep -q "console at" "$WORK/gate.out" && break; sleep 0.1; done
url=$(grep -o "http://[^ ]*" "$WORK/gate.out" | head -1)
curl -sN "${url}api/events" >/dev/null &
pids+=($!)
fleet "$port"
sleep 10
first=$(curl -s "${url}api/passes?limit=1" | /usr/bin/python3 -c 'import json,sys; p=json.load(sys.stdin)["passes"]; print(p[0]["id"] if p else 0)')
result=$(measure lprgate "$gate")
last=$(curl -s "${url}api/passes?limit=1" | /usr/bin/python3 -c 'import json,sys; p=json.load(sys.stdin)["passes"]; print(p[0]["id"] if p else 0)')
echo "$result"
echo "lprgate stored $(( last - first )) passes in $(( SECONDS_MEASURED + 10 )) s ($(( (last - first) / (SECONDS_MEASURED + 10) )) per second); dropped events: $(grep -c 'queue full' "$WORK/gate.out" || true)"
awk -v b="$baseline" -v r="$result" 'BEGIN {
  split(b, bb, /[ =]/); split(r, rr, /[ =]/);
  printf "ratio lprgate/lprhost: cpu %.2fx, rss %.2fx, peak %.2fx\n", rr[3] / bb[3], rr[5] / bb[5], rr[7] / bb[7] }'
