#!/usr/bin/env bash
# Peak memory of a Mozaik push of a 40 MB archive with 40 pictures of 12 megapixels.
#   bench/push/run.sh [work folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work="${1:-$(mktemp -d)}"
bench="$("$here/../configure" push_bench)"
[ -d "$work/Jobs" ] || "$bench" write "$work"
"$bench" pack "$work"
status=0
"$bench" push "$work" || status=$?
[ $# -ge 1 ] || rm -rf "$work"
exit "$status"
