#!/usr/bin/env bash
# Every test: ctest (unit, integration, window tests under Xvfb), then the page's Vitest and Playwright suites.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 300 || status=1

# The short fuzz pass: every target for 30 s over its seed corpus, when the fuzz build is there.
FUZZ_BUILD=${FUZZ_BUILD:-build-fuzz}
if [ -d "$FUZZ_BUILD/fuzz" ]; then
  FUZZ_JOBS=$(( $(nproc) > 3 ? $(nproc) / 2 : 1 )) bash tests/fuzz/run.sh "$FUZZ_BUILD" 30 || status=1
fi

if [ -f frontend/package.json ]; then
  (cd frontend && npm test --silent) || status=1
  if grep -q '"e2e"' frontend/package.json; then
    (cd frontend && QUINDLE_TESTHOST="$PWD/../$BUILD/bin/quindle-testhost" npm run --silent e2e) || status=1
  fi
fi
exit $status
