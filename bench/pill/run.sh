#!/usr/bin/env bash
# The Mozaik button process under Wine: CPU time while idle, CPU time per switch and
# memory and handles over many foreground switches and moves (and those of a program
# with only its window hooks, and of one that also shows and hides a layered window,
# under the same switches), its working set against a minimal window program built
# with the same toolchain, and how soon it follows a move. Ends non-zero when the
# button's memory grows after the first quarter of the switches by more than the
# layered window program's (what Wine keeps for each showing), or its working set is
# over 1.3 times the minimal program's.
#   bench/pill/run.sh [idle seconds, default 60] [switches, default 100000]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset windows >/dev/null
cmake --build --preset windows -j3 --target klpush fake-mozaik mozaik-fixture >/dev/null
out="$root/build/bench/pill"
mkdir -p "$out"
x86_64-w64-mingw32-g++-posix -O2 -std=c++23 -static -mwindows -o "$out/minimal.exe" bench/pill/minimal_window.cpp
w=build/windows
x86_64-w64-mingw32-g++-posix -O2 -std=c++23 -static -DNOMINMAX -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN \
  -Isrc -I$w/generated -isystem $w/thirdparty/include -o "$out/pieces.exe" bench/pill/pieces.cpp \
  $w/src/pill/libkl_pill_win32.a $w/src/sys/win32/libkl_win32.a $w/src/pill/libkl_pill.a $w/src/mozaik/libkl_mozaik.a $w/src/sys/win32/libkl_win32.a \
  $w/thirdparty/libjpeg-turbo/lib/libjpeg.a /usr/x86_64-w64-mingw32/lib/libz.a $w/src/config/libkl_config.a \
  $w/src/base/libkl_base.a $w/libkl_fmt.a -lgdi32 -luser32 -lshell32 -lshcore -lbcrypt -ladvapi32 -lole32 -lpsapi
export WINEPREFIX="$out/wine"
trap 'cmake/wine-run --down' EXIT

# Each piece of a switch to Mozaik alone, 10,000 times, against a sample install.
export KERFLOOM_MOZAIK_ROOT="Z:$(echo "$out/Mozaik" | tr / '\\')"
cmake/wine-run build/windows/tests/support/mozaik/mozaik-fixture.exe "$KERFLOOM_MOZAIK_ROOT" >/dev/null
for piece in leak hook jobs log paint show all; do
  cmake/wine-run "$out/pieces.exe" $piece 10000 | sed -n '1p;$p'
done
unset KERFLOOM_MOZAIK_ROOT
python3 bench/pill/measure.py build/windows/src/klpush/KLPush.exe \
  build/windows/tests/support/mozaik/fake/Mozaik.exe build/windows/tests/support/mozaik/mozaik-fixture.exe \
  "$out/minimal.exe" "${1:-60}" "${2:-100000}"
