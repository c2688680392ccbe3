#!/usr/bin/env bash
# Builds the Release benchmarks and runs the load, storm and idle figures
# (the long, opt-in runs; the short load run is tests/load_test).
#
#   scripts/run-load.sh [cameras] [seconds]          (default 200 cameras, 30 s)
#
# Environment: LOAD_BUILD_DIR (default <repo>/build/bench).
# Prints every figure; also the kernel's count of listen-queue overflows
# (TcpExtListenOverflows) before and after the storms, which shows whether
# the accept queue held them.
set -euo pipefail

cameras="${1:-200}"
seconds="${2:-30}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LOAD_BUILD_DIR:-$root/build/bench}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDURIRERA_BENCH=ON >/dev/null
cmake --build "$build" --target load_bench >/dev/null
bench="$build/bin/load_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"  # the library's console lines and any files stay out of the repository

overflows() { awk '/^TcpExt:/ { if (!h) { for (i = 1; i <= NF; i++) n[i] = $i; h = 1 } else { for (i = 1; i <= NF; i++) if (n[i] == "ListenOverflows") print $i } }' /proc/net/netstat; }

figures() { grep -v -e 'connected in' -e 'disconnect in' -e 'thread end' || true; }

echo "== load, back to back"
"$bench" --mode load --cameras "$cameras" --seconds "$seconds" | figures
for rate in 1 5; do
  echo "== load, $rate result(s)/s per camera"
  "$bench" --mode load --cameras "$cameras" --seconds "$seconds" --rate "$rate" | figures
done
echo "== reconnect storm (library)"
before=$(overflows)
"$bench" --mode storm --cameras "$cameras" --repeat 10 | figures
echo "   listen-queue overflows during the storms: $(( $(overflows) - before ))"
for backlog in 5 256; do
  echo "== reconnect storm, bare accept loop, backlog $backlog"
  before=$(overflows)
  "$bench" --mode storm-backlog --backlog "$backlog" --cameras "$cameras" --repeat 10 | figures
  echo "   listen-queue overflows: $(( $(overflows) - before ))"
done
for beat in 1000 5000; do
  echo "== idle, heartbeat every $beat ms"
  "$bench" --mode idle --cameras "$cameras" --seconds "$seconds" --heartbeat-ms "$beat" | figures
done
