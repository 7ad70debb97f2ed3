#!/usr/bin/env bash
# Every test: ctest (unit, integration, window tests under Xvfb), the short fuzz pass, then the page's Vitest and
# Playwright suites. The last lines say which stage failed and what, so a log's tail is enough to tell.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

status=0
summary=()
stage() {  # stage NAME COMMAND...: runs it, records the outcome (exit status 77: skipped) and its time
  local name=$1 rc=0 began=$SECONDS; shift
  "$@" || rc=$?
  local took="$((SECONDS - began)) s"
  case $rc in
    0) summary+=("$name: passed ($took)") ;;
    77) summary+=("$name: skipped ($took)") ;;
    *) summary+=("$name: FAILED ($took)"); status=1 ;;
  esac
}

# The builds make test did first, timed there ("NAME: N s" lines in BUILD_TIMES; the package test adds its own).
builds() { [ -n "${BUILD_TIMES:-}" ] && [ -f "$BUILD_TIMES" ] && grep "$@" "$BUILD_TIMES" || true; }
while read -r line; do summary+=("$line"); done < <(builds -v '^package build:')

# ctest leaves the list of an earlier run's failures in place when every test passes.
rm -f "$BUILD/Testing/Temporary/LastTestsFailed.log"
stage ctest ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 300
if [ -f "$BUILD/Testing/Temporary/LastTestsFailed.log" ]; then
  while read -r line; do summary+=("  ctest failed: $line"); done < "$BUILD/Testing/Temporary/LastTestsFailed.log"
fi

# The short fuzz pass: every target for 30 s over its seed corpus, when the fuzz build is there.
FUZZ_BUILD=${FUZZ_BUILD:-build-fuzz}
if [ -d "$FUZZ_BUILD/fuzz" ]; then
  fuzz_log=$(mktemp)
  # A target a core: each is one process, and nothing else runs beside this stage.
  stage fuzz bash -c 'set -o pipefail; FUZZ_JOBS=$(nproc) bash tests/fuzz/run.sh "$1" 30 | tee "$2"' \
    _ "$FUZZ_BUILD" "$fuzz_log"
  while read -r line; do summary+=("  fuzz $line"); done < <(grep -v 'crashes 0$' "$fuzz_log" || true)
  rm -f "$fuzz_log"
fi

# The browser roads run one at a time and leave much of a small machine idle: the package's Release build takes
# that time, niced so the suites keep the cores they ask for. The package stage builds whatever it did not finish
# and shows its errors, so this build's own output is not kept.
(
  began=$SECONDS
  if nice -n 19 make --no-print-directory package-programs >/dev/null 2>&1; then
    [ -z "${BUILD_TIMES:-}" ] || echo "package build beside the page suites: $((SECONDS - began)) s" >>"$BUILD_TIMES"
  fi
) &
early_build=$!

if [ -f frontend/package.json ]; then
  # The build does not type-check; a type error must fail the run all the same.
  stage typecheck bash -c 'cd frontend && npm run --silent typecheck'
  stage vitest bash -c 'cd frontend && npm test --silent'
  if grep -q '"e2e"' frontend/package.json; then
    stage playwright bash -c 'cd frontend && QUINDLE_TESTHOST="$PWD/../$1/bin/quindle-testhost" npm run --silent e2e' _ "$BUILD"
  fi
fi

# The Debian package from a Release build of its own, installed into this machine, started and removed again.
waited=$SECONDS
wait "$early_build" || true
summary+=("waited for the package's build beside the page suites: $((SECONDS - waited)) s")
stage package bash scripts/package_test.sh
while read -r line; do summary+=("  $line"); done < <(builds '^package build')

echo
echo "== test summary"
printf '%s\n' "${summary[@]}"
exit $status
