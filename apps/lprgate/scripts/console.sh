#!/usr/bin/env bash
# Starts lprgate with a few simulated cameras sending plates at a steady
# rate, and prints the console's address. Ctrl-C stops everything.
#   apps/lprgate/scripts/console.sh                 3 cameras, a result every 3 s each
#   CAMERAS=8 INTERVAL_MS=1000 HTTP=127.0.0.1:8090 apps/lprgate/scripts/console.sh
# The data (store, pictures, logs) stays in build/console-demo.
set -euo pipefail
cd "$(dirname "$0")/../../.."
CAMERAS=${CAMERAS:-3}
INTERVAL_MS=${INTERVAL_MS:-3000}
HTTP=${HTTP:-127.0.0.1:8080}
CAMERA_PORT=${CAMERA_PORT:-9000}
BUILD=${BUILD:-build/linux}
DATA=${DATA:-build/console-demo}

[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$BUILD" -j"$(( $(nproc) > 8 ? 8 : $(nproc) ))" --target lprgate camsim >/dev/null
mkdir -p "$DATA"

pids=()
stop() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop INT TERM EXIT

"$BUILD/bin/lprgate" --port "$CAMERA_PORT" --http "$HTTP" --data "$DATA" >"$DATA/lprgate.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q "console at" "$DATA/lprgate.out" 2>/dev/null && break
  kill -0 "${pids[0]}" 2>/dev/null || { cat "$DATA/lprgate.out" >&2; exit 1; }
  sleep 0.1
done
url=$(grep -o "http://[^ ]*" "$DATA/lprgate.out" | head -1)

# One simulator per camera, each from its own loopback address, with its
# own order of plates and a slightly different pace.
plates=(京A12345 沪B67890 粤C24680 苏E13579 浙A88888 川A0B1C2 鲁B55555 津C12121)
colours=(blue yellow green blue white blue yellow blue)
for i in $(seq "$CAMERAS"); do
  args=()
  for k in $(seq 0 7); do
    j=$(( (k + 3 * i) % 8 ))
    args+=(--plate "${plates[$j]}" --colour "${colours[$j]}")
  done
  "$BUILD/bin/camsim" --server "127.0.0.1:$CAMERA_PORT" --local-ip "127.0.0.$(( i + 1 ))" --quiet \
    --plates 1000000 --interval-ms $(( INTERVAL_MS + 137 * i )) --confidence $(( 86 + i % 12 )) "${args[@]}" \
    >"$DATA/camsim-$i.out" 2>&1 &
  pids+=($!)
done

echo "lprgate runs with $CAMERAS simulated cameras (a result every $INTERVAL_MS ms each)."
echo "Console: $url"
echo "Data: $DATA (lprgate.out, camsim-N.out, passes.db, pictures/, log/). Ctrl-C stops."
wait "${pids[0]}"
