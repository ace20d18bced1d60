#!/usr/bin/env bash
# The page server of the real program: KLPush.exe --serve under Wine, with a Mozaik
# job open, answering /api/state with the token under wrk at 64, 100 and 500
# connections; then, as the yardstick in the same run and for the same time, Python's
# threading HTTP server giving the same answer from a file over kept-alive HTTP/1.1
# connections at 64. Before that it counts the Wine server calls that one kept-alive
# /api/state costs, and beside each load it gives the CPU time per request of the
# program and of its wineserver: figures that do not swing with the machine's load.
# Fails when the program errs at 64 or 100 connections. Another build of the program
# can be measured in its place, to compare.
#   bench/server/run.sh [seconds [KLPush.exe]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
seconds=${1:-20}

cd "$repo"
scripts/setup >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows -j3 --target klpush mozaik-fixture >/dev/null

work="$repo/build/server-bench"
mkdir -p "$work"
export WINEPREFIX="$work/wine"
wine_run="$repo/cmake/wine-run"
klpush=$(realpath "${2:-$repo/build/windows/src/klpush/KLPush.exe}")
fixture="$repo/build/windows/tests/support/mozaik/mozaik-fixture.exe"

pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wine_run" --down >/dev/null 2>&1 || true
}
trap stop EXIT

rm -rf "$work/Mozaik" "$work/AppData"
root="Z:$(echo "$work/Mozaik" | tr / '\\')"
"$wine_run" "$fixture" "$root" >/dev/null
serve() {
  rm -f "$work/serve.out"
  KERFLOOM_MOZAIK_ROOT="$root" "$wine_run" "$klpush" --serve --mozaik --job "$root\\Jobs\\Smith Kitchen" \
    >"$work/serve.out" 2>"$work/serve.log" &
  pids+=($!)
  for _ in $(seq 1 300); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
  address=$(head -n1 "$work/serve.out")
}

# Wine server calls per request: the prefix's wineserver logs every call, and the
# calls made while 1,000 requests go over one kept-alive connection are counted.
"$wine_run" --up >/dev/null
/usr/lib/wine/wineserver -w
/usr/lib/wine/wineserver -f -d1 2>"$work/calls.log" &
pids+=($!)
sleep 0.5
serve
"$here/keepalive.py" "$address" 200
before=$(wc -l <"$work/calls.log")
"$here/keepalive.py" "$address" 1000
after=$(wc -l <"$work/calls.log")
sed -n "$((before + 1)),${after}p" "$work/calls.log" | { grep -v ') = ' || true; } |
  sed -nE 's/^[0-9a-f]+: ([a-z_]+)\(.*/\1/p' | sort | uniq -c | sort -rn >"$work/calls.txt"
calls=$(awk '{n += $1} END {printf "%.1f", n / 1000}' "$work/calls.txt")
echo "== Wine server calls per kept-alive /api/state: $calls"
awk '{printf "  %-26s %6.1f\n", $2, $1 / 1000}' "$work/calls.txt" | head -n 12
stop
pids=()

serve
token=${address##*t=}
base=${address%%/\?*}
mkdir -p "$work/yardstick"
curl -sf -H "X-Push-Token: $token" "$base/api/state" >"$work/yardstick/state.json"
echo "/api/state answers $(wc -c <"$work/yardstick/state.json") bytes"

# CPU time of a process in clock ticks, and the wineserver of the bench's prefix (it
# works in a folder named after the prefix's device and inode).
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
wineserver_pid() {
  local dir
  dir=server-$(stat -c '%D-%i' "$WINEPREFIX" | awk -F- '{printf "%s-%x", $1, $2}')
  for p in /proc/[0-9]*; do
    if [[ "$(readlink "$p/cwd" 2>/dev/null)" == */"$dir" && "$(cat "$p/comm" 2>/dev/null)" == wineserver* ]]; then
      echo "${p#/proc/}"
      return
    fi
  done
}
cpu=() # the processes whose CPU time per request is measured

measure() { # name connections wrk-threads url [header]
  local out="$work/wrk-$1-$2-t$3.txt" before=() p i
  echo "== $1: $2 connections, $3 wrk threads, ${seconds}s"
  for p in "${cpu[@]}"; do before+=("$(ticks "$p")"); done
  wrk -t"$3" -c"$2" -d"${seconds}s" --latency ${5:+-H "$5"} "$4" | tee "$out"
  local requests
  requests=$(awk '$2 == "requests" {print $1}' "$out")
  for i in "${!cpu[@]}"; do
    echo "cpu$i-us-per-request: $(awk -v a="${before[$i]}" -v b="$(ticks "${cpu[$i]}")" -v n="$requests" \
      -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.0f", (b - a) * 1e6 / hz / n}')" | tee -a "$out"
  done
}
# 64 connections, as a page and a few tools never reach; 100 must still answer every
# request in time; 500 is past the server's bound of open connections, where the
# idlest are let go and wrk opens them again.
# 64 also with one wrk thread: under Wine the server's threads and the client's
# compete for the cores, and one thread shows what the server does alone.
cpu=("${pids[0]}" "$(wineserver_pid)")
measure klpush 64 1 "$base/api/state" "X-Push-Token: $token"
for connections in 64 100 500; do
  measure klpush "$connections" 2 "$base/api/state" "X-Push-Token: $token"
done
stop
pids=()
cpu=()

port=$((20000 + RANDOM % 20000))
python3 -m http.server "$port" --bind 127.0.0.1 --protocol HTTP/1.1 --directory "$work/yardstick" \
  >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do curl -sf "http://127.0.0.1:$port/state.json" >/dev/null && break; sleep 0.1; done
measure python 64 1 "http://127.0.0.1:$port/state.json"
measure python 64 2 "http://127.0.0.1:$port/state.json"
stop
pids=()

echo "== side by side (CPU per request of the program and of its wineserver)"
field() { awk -v k="$2" '$1 == k {print $2}' "$1"; }
printf '%-22s %12s %10s %10s %8s %8s %s\n' "" requests/s p50 p99 "cpu µs" "server" errors
for f in "$work"/wrk-klpush-64-t1.txt "$work"/wrk-klpush-64-t2.txt "$work"/wrk-klpush-100-t2.txt \
  "$work"/wrk-klpush-500-t2.txt "$work"/wrk-python-64-t1.txt "$work"/wrk-python-64-t2.txt; do
  name=$(basename "$f" .txt)
  printf '%-22s %12s %10s %10s %8s %8s %s\n' "${name#wrk-}" "$(field "$f" Requests/sec:)" "$(field "$f" 50%)" \
    "$(field "$f" 99%)" "$(field "$f" cpu0-us-per-request:)" "$(field "$f" cpu1-us-per-request:)" \
    "$(grep -E 'Socket errors|Non-2xx' "$f" | tr -s ' ' | paste -sd ';' -)"
done
for t in 1 2; do
  ours=$(field "$work/wrk-klpush-64-t$t.txt" Requests/sec:)
  theirs=$(field "$work/wrk-python-64-t$t.txt" Requests/sec:)
  echo "KLPush.exe / python at 64 connections, $t wrk threads: $(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.1f", a / b}') x"
done
echo "Wine server calls per kept-alive /api/state: $calls"
if grep -qE "Non-2xx|Socket errors" "$work"/wrk-klpush-64-t*.txt "$work/wrk-klpush-100-t2.txt"; then
  echo "errors under load" >&2
  exit 1
fi
