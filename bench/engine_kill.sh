#!/usr/bin/env bash
# Crash safety of the cleanup engine: 2,000-item cleans and their undos killed by SIGKILL at random moments in
# quindle-testhost, the host started again after each kill; reports the files lost and the records that disagree
# with the disk (both must be 0). The test suite runs the same check with 5 trials.
#   bench/engine_kill.sh [BUILD] [TRIALS] [clean|purge]
set -euo pipefail
BUILD=${1:-build-release}
TRIALS=${2:-50}
TEST="$BUILD/tests/desktop_testhost_engine"
[ -x "$TEST" ] || { echo "engine kill bench: $TEST is missing (a build with the tests)" >&2; exit 1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
# purge: emptying Recovery of a held 2,000-item clean killed at random (at least 20 trials), then its undo.
case "${3:-clean}" in
  purge) FILTER='*EmptyingRecoveryKilledAtRandomMoments*'; TRIALS=${2:-20} ;;
  *) FILTER='*CleansAndUndosKilledAtRandomMoments*' ;;
esac
QUINDLE_KILL_TRIALS=$TRIALS "$TEST" --gtest_filter="$FILTER" | grep -E '^kill trials:|FAILED|OK \]'
