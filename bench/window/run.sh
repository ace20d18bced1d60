#!/usr/bin/env bash
# The window host's share of the time from starting the browser to the job screen,
# natively with Debian's Chromium: through the host against the browser started
# directly on the same address, and a second start beside an open window.
#   bench/window/run.sh [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$("$here/../configure" window_bench)" "${1:-9}"
