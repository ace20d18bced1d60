#!/usr/bin/env bash
# /api/state with the token under wrk: 64, 100 and 500 connections for 30 seconds
# each on loopback, then, as a yardstick on the same machine in the same run, Python's standard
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

# 64 connections, as a page and a few tools never reach; 100 must still answer every
# request in time (p99 under 50 ms); 500 is past the server's bound of open
# connections, where the idlest are let go and wrk opens them again.
for connections in 64 100 500; do
  echo "== KLPush page server: /api/state, $connections connections, ${seconds}s"
  wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "X-Push-Token: $token" "$base/api/state" |
    tee "$work/wrk-$connections.txt"
done
if grep -qE "Non-2xx|Socket errors" "$work/wrk-64.txt" "$work/wrk-100.txt"; then
  echo "errors under load" >&2
  exit 1
fi
echo "== side by side"
printf '%-12s %12s %10s %10s %s\n' connections requests/s p50 p99 errors
for connections in 64 100 500; do
  f="$work/wrk-$connections.txt"
  printf '%-12s %12s %10s %10s %s\n' "$connections" "$(awk '/Requests\/sec/ {print $2}' "$f")" \
    "$(awk '$1 == "50%" {print $2}' "$f")" "$(awk '$1 == "99%" {print $2}' "$f")" \
    "$(grep -E 'Socket errors|Non-2xx' "$f" | tr -s ' ' | paste -sd ';' -)"
done

port=$((20000 + RANDOM % 20000))
(cd "$work" && python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=($!)
sleep 1
echo "== python3 -m http.server: the same answer from a file, 64 connections, 10s"
wrk -t2 -c64 -d10s --latency "http://127.0.0.1:$port/state.json" | grep -E "Requests/sec|99%|errors"
