#!/usr/bin/env bash
# What the page waits for while everything else goes wrong: the real KLPush.exe --serve
# under Wine, connected to the stand-in service, answers tokened /api/state requests
# while a push goes out slowly, four searches are held by the stand-in and 500 local
# connections misbehave (HOSTILE=2000 for more; bench/server/latency.py says how).
# Prints p50, p90 and p99.
# Other builds of the program can be measured after it in the same run, to compare.
#   bench/server/latency.sh [KLPush.exe ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

cd "$repo"
scripts/setup >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows -j3 --target klpush mozaik-fixture >/dev/null

work="$repo/build/server-latency"
mkdir -p "$work"
export WINEPREFIX="$work/wine"
wine_run="$repo/cmake/wine-run"
fixture="$repo/build/windows/tests/support/mozaik/mozaik-fixture.exe"
programs=("$repo/build/windows/src/klpush/KLPush.exe" "$@")

"$wine_run" --up >/dev/null
trap '"$wine_run" --down >/dev/null 2>&1 || true' EXIT
rm -rf "$work/Mozaik"
root="Z:$(echo "$work/Mozaik" | tr / '\\')"
"$wine_run" "$fixture" "$root" >/dev/null

status=0
for program in "${programs[@]}"; do
  echo "== $program"
  HOSTILE="${HOSTILE:-500}" KLPUSH=$(realpath "$program") ROOT="$root" WORK="$work" WINE_RUN="$wine_run" HERE="$here" \
    tools/kerfloom-dev/kerfloom-dev -- bash -c '
      rm -f "$WORK/serve.out"
      KERFLOOM_MOZAIK_ROOT="$ROOT" "$WINE_RUN" "$KLPUSH" --serve --mozaik --job "$ROOT\\Jobs\\Smith Kitchen" \
        >"$WORK/serve.out" 2>"$WORK/serve.log" &
      serving=$!
      for _ in $(seq 1 300); do [ -s "$WORK/serve.out" ] && break; sleep 0.1; done
      result=0
      "$HERE/latency.py" "$(head -n1 "$WORK/serve.out")" "$KERFLOOM_DEV_API" "$KERFLOOM_DEV_CODE" "$HOSTILE" || result=$?
      kill "$serving" 2>/dev/null || true
      wait "$serving" 2>/dev/null || true
      exit $result' || status=1
done
exit $status
