#!/usr/bin/env bash
# Rired Iroz and My Activity: the storage forecast over 30 days of readings (Vitest bench), My Activity's first
# paint with 500 transactions of 100 items and 2,000 records (Chromium, a stand-in host on 127.0.0.1:80), and the
# five module scans at once against each alone through the test host on a 100,000-file home.
#   bench/home.sh [BUILD] [--runs N]
set -euo pipefail
BUILD=build-release
RUNS=3
source "$(dirname "$0")/lib/common.sh"
bench_args "runs" "$@"
HOST="$PWD/$BUILD/bin/quindle-testhost"
[ -x "$HOST" ] || { echo "home bench: $HOST is missing" >&2; exit 1; }
cd frontend
echo "== storage forecast"
NO_COLOR=1 npx vitest bench --run src/features/activity/forecast.bench.ts 2>&1 | grep -E '^\s+(·|name)' || true
echo "== My Activity first paint"
node bench/activity_paint.mjs --runs "$RUNS"
echo "== five scans at once"
node bench/home_scans.mjs "$HOST" --runs "$RUNS"
