#!/usr/bin/env bash
# Static analysis of the library, the tools and lprgate: clang-tidy (the
# families and exceptions of .clang-tidy) and cppcheck (warning, performance,
# portability). Exits non-zero on any finding. Tests, benchmarks and fuzz
# targets are left out: they are checked by the sanitizers instead.
#   scripts/check-static.sh [build-dir]    (default build/tidy)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build/tidy}
jobs=$(nproc)

# clang reads the sources as they are: the GBK execution character set is a
# GCC option, so this tree is configured with clang and compiles nothing.
cmake --preset tidy -B "$build" </dev/null >/dev/null
# Sources generated at build time (lprgate's embedded page) must exist.
mapfile -t generated < <(ninja -C "$build" -t targets all | awk -F: '$2 ~ /CUSTOM_COMMAND/ && $1 ~ /\.(cpp|h)$/ {print $1}')
[ ${#generated[@]} -eq 0 ] || ninja -C "$build" "${generated[@]}" >/dev/null

filter="^$root/(platform|log|link|table|server|dialogue|results|commands|whitelist|tools|apps)/"
status=0
echo "clang-tidy ($(clang-tidy --version | sed -n 's/.*version \([0-9.]*\).*/\1/p' | head -1))"
if ! run-clang-tidy -p "$build" -j "$jobs" -quiet "$filter" >"$build/clang-tidy.log" 2>&1; then
  sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E '(error|warning):' | grep -v 'warnings generated' | sort -u >&2 || true
  echo "check-static: clang-tidy found the above" >&2
  status=1
fi

echo "cppcheck ($(cppcheck --version))"
if ! cppcheck --project="$build/compile_commands.json" --enable=warning,performance,portability \
    --inline-suppr --error-exitcode=1 -q -j "$jobs" --suppress=missingIncludeSystem \
    -i "$root/build" -i "$root/tests" -i "$root/bench" -i "$root/fuzz" 2>"$build/cppcheck.log"; then
  cat "$build/cppcheck.log" >&2
  echo "check-static: cppcheck found the above" >&2
  status=1
fi
[ $status = 0 ] && echo "check-static: no findings"
exit $status
