#!/usr/bin/env bash
# Peak memory of a Mozaik push of a 40 MB archive with 40 pictures of 12 megapixels,
# in several runs, since what the allocator keeps differs from run to run: each run
# must stay within the aim.
#   bench/push/run.sh [work folder] [runs, 10 by default]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work="${1:-$(mktemp -d)}"
runs="${2:-10}"
bench="$("$here/../configure" push_bench)"
[ -d "$work/Jobs" ] || "$bench" write "$work"
"$bench" pack "$work"
status=0
peaks=()
for ((i = 1; i <= runs; i++)); do
  out=$("$bench" push "$work") || status=1
  [ "$i" -gt 1 ] || echo "$out"
  peaks+=("$(awk '/^peak during push/ { print $4 }' <<<"$out")")
done
printf '%s\n' "${peaks[@]}" | sort -n | awk -v runs="$runs" '
  { p[NR] = $1 }
  END { printf "peak during push over %d runs: min %.1f MB, median %.1f MB, max %.1f MB\n", runs, p[1], p[int((NR + 1) / 2)], p[NR] }'
[ $# -ge 1 ] || rm -rf "$work"
exit "$status"
