#!/usr/bin/env bash
# A Cabinet Vision report of 50,000 rows over 40 columns read through the ODBC client
# and the fake SQL Server driver: rows per second and memory, in blocks and value by value.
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
[ $# -ge 1 ] || rm -rf "$work"
exit "$status"
