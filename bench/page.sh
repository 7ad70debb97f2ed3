#!/usr/bin/env bash
# The page's map benchmarks: the worker layouts of a 6,000-row slice (Vitest bench in Node), then the road in
# Chromium through the test host over a scanned fixture of about 1,040,000 files (start-to-map, view_slice round
# trips, paint, hover and hit-test times, long tasks), full repaints of each canvas view, then the cleanup sheet
# staging and removing 10,000 items.
#   bench/page.sh [BUILD] [--fixture DIR] [--runs N]
set -euo pipefail
BUILD=build-release
FIXTURE=""
RUNS=3
source "$(dirname "$0")/lib/common.sh"
bench_args "fixture runs" "$@"
HOST="$PWD/$BUILD/bin/quindle-testhost"
[ -x "$HOST" ] || { echo "page bench: $HOST is missing" >&2; exit 1; }
[ -x /usr/bin/chromium ] || { echo "page bench: no /usr/bin/chromium" >&2; exit 1; }
made_here=0
if [ -z "$FIXTURE" ]; then
  base=/tmp
  [ "$(df -Pk /tmp | awk 'NR==2 {print $4}')" -gt 8000000 ] || base=/work
  FIXTURE="$base/quindle-scan-fixture"
fi
trap '[ "$made_here" = 1 ] && rm -rf "$FIXTURE"' EXIT
if [ ! -d "$FIXTURE" ]; then
  made_here=1
  echo "page bench: writing the fixture under $FIXTURE"
  "$BUILD/bin/quindle-scan-fixture" "$FIXTURE" 20240601
fi
cd frontend
echo "== worker layouts of a 6,000-row slice"
npx vitest bench --run src/features/spacelens/layout.bench.ts 2>&1 | grep -E '^\s+(·|name)' || true
echo "== full repaints of a 6,000-row slice in Chromium"
node bench/paint.mjs --runs "$RUNS"
echo "== the road over $FIXTURE"
node bench/map_road.mjs "$HOST" "$FIXTURE" --runs "$RUNS"
echo "== staging 10,000 items and their run"
node bench/staging.mjs "$HOST" --runs "$RUNS"
