#!/usr/bin/env bash
# Builds the benchmarks in Release and compares packing with zip and pigz, and picture
# conversion, one picture at a time as a push does, with decoding alone, ImageMagick and
# vipsthumbnail (when installed), on all cores and on two.
#   bench/mozaik/run.sh [work folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work="${1:-$(mktemp -d)}"
bench="$("$here/../configure" mozaik_bench)"
echo "== all $(nproc) cores"
"$bench" "$work"
if command -v taskset >/dev/null; then
  echo "== two cores (taskset -c 0,1)"
  taskset -c 0,1 "$bench" "$work"
fi
[ $# -ge 1 ] || rm -rf "$work"
