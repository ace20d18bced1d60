#!/usr/bin/env bash
# A Cabinet Vision report of 50,000 rows over 40 columns read through the ODBC client
# and the fake SQL Server driver: rows per second and memory, in blocks and value by value,
# and the digest of the rows as a push carries them, which stays the same across changes.
#   bench/cv/run.sh [work folder]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work="${1:-$(mktemp -d)}"
bench="$("$here/../configure" cv_bench)"
build="$(cd "$here/../../build/bench" && pwd)"
export ODBCSYSINI="$build/odbc" ODBCINI="$build/odbc/odbc.ini" KL_FAKE_CV="$work/fixture.json"
[ -f "$KL_FAKE_CV" ] || "$bench" write "$KL_FAKE_CV"
status=0
"$bench" read "$KL_FAKE_CV" blocks || status=$?
"$bench" read "$KL_FAKE_CV" values || status=$?
"$bench" compare "$KL_FAKE_CV" || status=$?
"$bench" tables "$KL_FAKE_CV" "$work/tables.json" || status=$?
echo "tables as pushed: $(wc -c <"$work/tables.json") bytes, sha256 $(sha256sum "$work/tables.json" | cut -d' ' -f1)"
[ $# -ge 1 ] || rm -rf "$work"
exit "$status"
