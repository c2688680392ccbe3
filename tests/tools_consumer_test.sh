#!/usr/bin/env bash
# Installs the built library into a fresh prefix and builds the consumer of
# tests/consumer against it twice: through find_package(DURIRera) and through
# pkg-config. Each consumer must run and exit 0.
#   tests/tools_consumer_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1
work=$2
source_dir=$(cd "$(dirname "$0")" && pwd)/consumer
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in include/DURIRera.h; do
    [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
config=$(find "$prefix" -name DURIReraConfig.cmake | head -n 1)
pc=$(find "$prefix" -name durirera.pc | head -n 1)
[ -n "$config" ] || { echo "no DURIReraConfig.cmake installed"; exit 1; }
[ -n "$pc" ] || { echo "no durirera.pc installed"; exit 1; }
echo "installed: $(cd "$prefix" && find . -type f -o -type l | sort | tr '\n' ' ')"

echo "--- find_package(DURIRera)"
cmake -S "$source_dir" -B "$work/cmake-consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake-consumer.log"
cmake --build "$work/cmake-consumer" >>"$work/cmake-consumer.log"
"$work/cmake-consumer/consumer"

echo "--- pkg-config durirera"
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs durirera)
libdir=$(pkg-config --variable=libdir durirera)
echo "pkg-config: $flags"
cc -Wall -Werror "$source_dir/consumer.c" $flags -Wl,-rpath,"$libdir" -o "$work/pc-consumer"
"$work/pc-consumer"
