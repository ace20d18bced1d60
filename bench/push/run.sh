#!/usr/bin/env bash
# Peak memory of a Mozaik push of a 40 MB archive with 40 pictures.
#   bench/push/run.sh [work folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../../build/bench-push"
work="${1:-$(mktemp -d)}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target push_bench >/dev/null
[ -d "$work/Jobs" ] || "$build/push_bench" write "$work"
"$build/push_bench" pack "$work"
status=0
"$build/push_bench" push "$work" || status=$?
[ $# -ge 1 ] || rm -rf "$work"
exit "$status"
