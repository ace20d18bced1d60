#!/usr/bin/env bash
# Builds the benchmarks in Release and compares packing and picture conversion with
# zip and ImageMagick, on all cores and on two.
#   bench/mozaik/run.sh [work folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../../build/bench-mozaik"
work="${1:-$(mktemp -d)}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target mozaik_bench >/dev/null
echo "== all $(nproc) cores"
"$build/mozaik_bench" "$work"
if command -v taskset >/dev/null; then
  echo "== two cores (taskset -c 0,1)"
  taskset -c 0,1 "$build/mozaik_bench" "$work"
fi
[ $# -ge 1 ] || rm -rf "$work"
