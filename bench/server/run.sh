#!/usr/bin/env bash
# /api/state with the token under wrk: 64 connections for 30 seconds on loopback,
# then, as a yardstick on the same machine in the same run, Python's standard
# threading HTTP server giving the same answer from a file.
#   bench/server/run.sh [seconds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-30}
work=$(mktemp -d)
bench="$("$here/../configure" serve_bench)"

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
export APPDATA="$work/AppData"
"$bench" >"$work/address" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$work/address" ] && break; sleep 0.05; done
address=$(head -n1 "$work/address")
token=${address##*t=}
base=${address%%/\?*}
curl -s -H "X-Push-Token: $token" "$base/api/state" >"$work/state.json"

echo "== KLPush page server: /api/state, 64 connections, ${seconds}s"
wrk -t2 -c64 -d"${seconds}s" --latency -H "X-Push-Token: $token" "$base/api/state" | tee "$work/wrk.txt"
if grep -qE "Non-2xx|Socket errors" "$work/wrk.txt"; then
  echo "errors under load" >&2
  exit 1
fi

port=$((20000 + RANDOM % 20000))
(cd "$work" && python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=($!)
sleep 1
echo "== python3 -m http.server: the same answer from a file, 64 connections, 10s"
wrk -t2 -c64 -d10s --latency "http://127.0.0.1:$port/state.json" | grep -E "Requests/sec|99%|errors"
