#!/usr/bin/env bash
# The Mozaik button process under Wine: CPU time while idle, memory and handles over
# many foreground switches and moves, its working set against a minimal window
# program built with the same toolchain, and how soon it follows a move.
#   bench/pill/run.sh [idle seconds, default 60] [switches, default 10000]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset windows >/dev/null
cmake --build --preset windows -j3 --target klpush fake-mozaik mozaik-fixture >/dev/null
out="$root/build/bench/pill"
mkdir -p "$out"
x86_64-w64-mingw32-g++-posix -O2 -static -mwindows -o "$out/minimal.exe" bench/pill/minimal_window.cpp
export WINEPREFIX="$out/wine"
trap 'cmake/wine-run --down' EXIT
python3 bench/pill/measure.py build/windows/src/klpush/KLPush.exe \
  build/windows/tests/support/mozaik/fake/Mozaik.exe build/windows/tests/support/mozaik/mozaik-fixture.exe \
  "$out/minimal.exe" "${1:-60}" "${2:-10000}"
