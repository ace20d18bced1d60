#!/usr/bin/env bash
# Runs every fuzz target for N minutes at once, one process each, from its seeds,
# and prints the executions and crashes of each.
#   bench/fuzz/run.sh [minutes]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
minutes=${1:-1}
targets=(url code settings body answers)
folder=$("$root/fuzz/configure") || { echo "no fuzz build: clang that reads <expected> is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  "$folder/fuzz_$t" -max_total_time=$((minutes * 60)) -print_final_stats=1 -artifact_prefix="$work/$t-" \
    "$work/$t" "$root/fuzz/corpus/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

printf '%-14s %14s %8s %8s\n' target executions exec/s crashes
for t in "${targets[@]}"; do
  runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$work/$t.log" | grep -oE '[0-9]+$' || echo 0)
  rate=$(grep -oE 'stat::average_exec_per_sec: [0-9]+' "$work/$t.log" | grep -oE '[0-9]+$' || echo 0)
  crashes=$(find "$work" -maxdepth 1 -name "$t-*" | wc -l)
  printf '%-14s %14s %8s %8s\n' "fuzz_$t" "${runs:-0}" "${rate:-0}" "$crashes"
  if [ "$crashes" -gt 0 ]; then
    grep -E 'ERROR|property|SUMMARY' "$work/$t.log" | head -n 5
    mkdir -p "$root/build/fuzz/crashes" && cp "$work/$t"-* "$root/build/fuzz/crashes/"
  fi
done
