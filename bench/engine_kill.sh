#!/usr/bin/env bash
# Crash safety of the cleanup engine: 2,000-item cleans and their undos, and the administrator's removals of 900
# leftovers in /Library and their undos (root's helper going on after the kill), killed by SIGKILL at random
# moments in quindle-testhost, the host started again after each kill; reports the files lost and the records
# that disagree with the disk (both must be 0). The test suite runs the same checks with 5 trials each.
#   bench/engine_kill.sh [BUILD] [TRIALS] [FILTER]   (FILTER: '*Administrators*' for the removals as root only)
set -euo pipefail
BUILD=${1:-build-release}
TRIALS=${2:-50}
FILTER=${3:-*KilledAtRandomMoments*}
TEST="$BUILD/tests/desktop_testhost_engine"
[ -x "$TEST" ] || { echo "engine kill bench: $TEST is missing (a build with the tests)" >&2; exit 1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
QUINDLE_KILL_TRIALS=$TRIALS "$TEST" --gtest_filter="$FILTER" | grep -E '^(admin )?kill trials:|FAILED|OK \]'
