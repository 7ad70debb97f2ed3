#!/usr/bin/env bash
# The menu-bar item's Activate to a shown popover, under Xvfb and a private bus with the stand-in watcher (the
# first round creates the window). Needs a build with the tests and the desktop program: the given build folder
# when it has them, else ./build (a Debug build with sanitizers: an upper bound).
# Usage: bench/tray.sh [build folder]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-build}
pick() { for b in "$BUILD" build; do [ -x "$b/$1" ] && { readlink -f "$b/$1"; return; }; done; }
QUINDLE=$(pick bin/Quindle) WATCHER=$(pick bin/quindle-fake-status-watcher) TIMER=$(pick bin/quindle-activate-timer)
if [ -z "$QUINDLE" ] || [ -z "$WATCHER" ] || [ -z "$TIMER" ]; then
  echo "tray: skipped (no Quindle, stand-in watcher or timer in $BUILD or build)"
  exit 0
fi
if [ -z "${QUINDLE_TRAY_BENCH_INNER:-}" ]; then
  export QUINDLE_TRAY_BENCH_INNER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  exec bash "$HERE/../tests/window/x_session.sh" bash "$0" "$BUILD" 2>/dev/null
fi
WORK=$(mktemp -d /tmp/quindle-tray-bench-XXXXXX)
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/sn" "$WORK/home"
"$WATCHER" "$WORK/sn" >"$WORK/watcher.out" &
PIDS+=($!)
(cd "$WORK/home" && HOME="$WORK/home" XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= QUINDLE_TEST_PROBE=tray \
  exec "$QUINDLE" >"$WORK/quindle.out" 2>&1) &
PIDS+=($!)
for ((i = 0; i < 900; i++)); do grep -q registered "$WORK/sn/log" 2>/dev/null && break; sleep 0.1; done
service=$(sed -n 's/^Service=//p' "$WORK/sn/item")
[ -n "$service" ] || { echo "tray: the item never registered"; exit 1; }
echo "tray: $QUINDLE"
"$TIMER" "$service" "${ROUNDS:-7}" | sed 's/^/tray: /'
# An unchanged disk sends no property change: every signal the item sends over a quiet minute (the refresher
# reads "/" every 5 s). Target 0; the free bytes of "/" before and after show whether the disk stayed the same.
QUIET=${QUIET_SECONDS:-60}
free_before=$(stat -f -c '%a*%S' / | bc)
timeout "$QUIET" dbus-monitor --session "type='signal',sender='$service'" >"$WORK/signals" 2>/dev/null || true
free_after=$(stat -f -c '%a*%S' / | bc)
# dbus-monitor itself receives the bus's NameAcquired and NameLost: those are not the item's.
changes=$(grep '^signal' "$WORK/signals" | grep -vc 'sender=org.freedesktop.DBus ' || true)
echo "tray: signals from the item in $QUIET s: $changes (target 0); free bytes of / before $free_before, after $free_after"
