#!/usr/bin/env bash
# Crash safety of the cleanup engine, killed by SIGKILL at random moments in quindle-testhost, the host started
# again after each kill: 2,000-item cleans and their undos (clean), the emptying of Recovery holding a 2,000-item
# clean and its undo (purge), and as root (admin): the administrator's removals of 900 leftovers in /Library and
# their undos, then the emptying of Recovery holding 900 of them in root's place, root's helper going on after
# each kill (admin-removal and admin-purge run one of the two). Reports the files lost and the records that
# disagree with the disk (both must be 0). The test suite runs the same checks with 5 trials each.
#   bench/engine_kill.sh [BUILD] [TRIALS] [clean|purge|admin|admin-removal|admin-purge]
set -euo pipefail
BUILD=${1:-build-release}
TRIALS=${2:-50}
TEST="$BUILD/tests/desktop_testhost_engine"
[ -x "$TEST" ] || { echo "engine kill bench: $TEST is missing (a build with the tests)" >&2; exit 1; }
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
case "${3:-clean}" in
  purge) FILTER='*EmptyingRecoveryKilledAtRandomMoments*'; TRIALS=${2:-20} ;;
  admin) FILTER='*AdministratorsRemovalsAndUndosKilledAtRandomMoments*:*AdministratorsPurgeKilledAtRandomMoments*'
    TRIALS=${2:-20} ;;
  admin-removal) FILTER='*AdministratorsRemovalsAndUndosKilledAtRandomMoments*'; TRIALS=${2:-20} ;;
  admin-purge) FILTER='*AdministratorsPurgeKilledAtRandomMoments*'; TRIALS=${2:-20} ;;
  *) FILTER='*CleansAndUndosKilledAtRandomMoments*' ;;
esac
QUINDLE_KILL_TRIALS=$TRIALS "$TEST" --gtest_filter="$FILTER" | grep -E '^(admin )?kill trials:|FAILED|OK \]'
