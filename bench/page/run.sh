#!/usr/bin/env bash
# The page's weight and its start, side by side in one run:
#  - what the first screen loads, gzip-compressed, split into the entry script (with the
#    modules it preloads), the stylesheet, fonts, pictures and the chunks loaded later;
#  - the time from navigation to the job screen being painted, in headless Chromium
#    against the real KLPush.exe --serve under Wine, beside the same browser loading a
#    bare HTML file (the page's document alone) from the same server.
#   bench/page/run.sh [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
runs=${1:-15}

cd "$repo"
scripts/setup >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows --target klpush mozaik-fixture >/dev/null

work="$repo/build/page-bench"
mkdir -p "$work"
export WINEPREFIX="$work/wine"
wine_run="$repo/cmake/wine-run"
klpush="$repo/build/windows/src/klpush/KLPush.exe"
fixture="$repo/build/windows/tests/support/mozaik/mozaik-fixture.exe"

pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wine_run" --down >/dev/null 2>&1 || true
}
trap stop EXIT

tools/kerfloom-dev/kerfloom-dev >"$work/service.out" 2>"$work/service.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/service.out" ] && break; sleep 0.1; done
code=$(head -n1 "$work/service.out" | jq -r .code)

rm -rf "$work/Mozaik"
root="Z:$(echo "$work/Mozaik" | tr / '\\')"
"$wine_run" "$fixture" "$root" >/dev/null
KERFLOOM_MOZAIK_ROOT="$root" "$wine_run" "$klpush" --serve --mozaik --job "$root\\Jobs\\Smith Kitchen" >"$work/serve.out" 2>"$work/serve.log" &
pids+=($!)
for _ in $(seq 1 300); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
address=$(head -n1 "$work/serve.out")
token=${address##*t=}
base=${address%%/\?*}
curl -s -H "X-Push-Token: $token" --data "$(jq -cn --arg c "$code" '{code: $c}')" "$base/api/connect" | jq -e .connected >/dev/null

node "$here/measure.mjs" "$address" "$runs"
