#!/usr/bin/env bash
# A Mozaik push through a shop's uplink: the real KLPush.exe --serve under Wine against
# the stand-in service reading at 1 Mbit/s.
#   clean:  a job of about 10 MB on the wire; it must finish, the page's progress
#           (/api/progress, asked four times a second) must move on at least once a
#           second while the bytes go, and the program's peak memory during the push
#           must stay within 2.3 times the archive plus one decoded picture.
#   faults: the same push with a 20-second stall at a quarter and a reset at half of
#           the first try: one import; its time against the clean run plus the stall,
#           the pause and the half that is sent again (a push goes again whole).
#   bench/push/link.sh [archive MB [bytes per second]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
archive_mb=${1:-7.5}
rate=${2:-125000}

cd "$repo"
scripts/setup >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows -j3 --target klpush mozaik-fixture >/dev/null

work="$repo/build/push-link-bench"
mkdir -p "$work"
export WINEPREFIX="$work/wine"
wine_run="$repo/cmake/wine-run"
klpush="$repo/build/windows/src/klpush/KLPush.exe"
fixture="$repo/build/windows/tests/support/mozaik/mozaik-fixture.exe"

rm -rf "$work/Mozaik"
root="Z:$(echo "$work/Mozaik" | tr / '\\')"
"$wine_run" --up >/dev/null
"$wine_run" "$fixture" "$root" >/dev/null
# A room file that does not compress: the archive is as large as it.
head -c "$(awk -v m="$archive_mb" 'BEGIN {printf "%d", m * 1048576}')" /dev/urandom \
  >"$work/Mozaik/Jobs/Smith Kitchen/Room9.des"

export root work wine_run klpush rate here
exec "$repo/tools/kerfloom-dev/kerfloom-dev" -- "$here/link-run"
