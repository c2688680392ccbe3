#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs every
# fuzz/*_fuzz target for a bounded time each, against a copy of its seed
# corpus: new inputs found on the way go to a temporary folder, never into
# the repository. Fails when any target crashes; the crashing input is kept
# in <build>/fuzz-artifacts/.
#
#   scripts/run-fuzz.sh [seconds-per-target]      (default 45)
#   scripts/run-fuzz.sh --runs N                  (N executions per target,
#                                                  no time bound; the long run:
#                                                  --runs 10000000)
#
# Environment: FUZZ_BUILD_DIR (default <repo>/build-fuzz), FUZZ_ARGS (more
# libFuzzer flags for every target).
set -euo pipefail

runs=""
if [ "${1:-}" = "--runs" ]; then
  runs="${2:-}"
  case "$runs" in
    ''|*[!0-9]*) echo "usage: $0 [seconds-per-target] | --runs N" >&2; exit 2 ;;
  esac
  set -- 0
fi
seconds="${1:-45}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [seconds-per-target] | --runs N" >&2; exit 2 ;;
esac
# A bound in executions replaces the bound in time.
if [ -n "$runs" ]; then
  bound=(-runs="$runs")
  label="$runs runs"
else
  bound=(-max_total_time="$seconds")
  label="${seconds}s"
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DDURIRERA_FUZZ=ON >/dev/null
cmake --build "$build"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

shopt -s nullglob
targets=("$root"/fuzz/*_fuzz.cpp)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $root/fuzz" >&2
  exit 1
fi

failed=()
for source in "${targets[@]}"; do
  name="$(basename "$source" .cpp)"
  program="$build/bin/$name"
  if [ ! -x "$program" ]; then
    echo "== $name: not built" >&2
    failed+=("$name")
    continue
  fi
  corpus="$work/corpus/$name"
  mkdir -p "$corpus"
  if [ -d "$root/fuzz/corpus/$name" ]; then
    cp -R "$root/fuzz/corpus/$name/." "$corpus/"
  fi
  # Each target runs in a folder of its own, so files it may write stay
  # out of the repository.
  mkdir -p "$work/run/$name"
  echo "== $name: $label"
  # -close_fd_mask=1 silences the library's standard-output lines; reports
  # go to standard error.
  if ! (cd "$work/run/$name" && "$program" "${bound[@]}" -timeout=25 -rss_limit_mb=2048 \
          -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
          ${FUZZ_ARGS:-} "$corpus"); then
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]} (inputs in $artifacts)" >&2
  exit 1
fi
echo "fuzzing passed: ${#targets[@]} target(s), $label each"
