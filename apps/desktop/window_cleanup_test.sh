#!/usr/bin/env bash
# Window test of the Cleanup module in the real program, under Xvfb and a private session bus: on a temporary
# HOME with junk, Control+2 opens Cleanup, Control+Return scans, and again cleans what is selected; the safe
# caches are gone from the disk afterwards and the protected download is still there.
# Usage: window_cleanup_test.sh path/to/Quindle
set -euo pipefail
QUINDLE=$(readlink -f "$1")

if [ -z "${QUINDLE_WINDOW_TEST_INNER:-}" ]; then
  export QUINDLE_WINDOW_TEST_INNER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  exec bash "$(dirname "$0")/../../tests/window/x_session.sh" bash "$0" "$QUINDLE"
fi

WORK=$(mktemp -d /tmp/quindle-window-cleanup-XXXXXX)
PID=""
cleanup() {
  [ -n "$PID" ] && kill "$PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; tail -n 20 "$WORK/out" "$WORK/err" >&2 || true; exit 1; }

HOME1=$WORK/home
mkdir -p "$HOME1/Library/Caches/com.example.viewer" "$HOME1/.cache/pip" "$HOME1/Library/Caches/com.apple.nsurlsessiond"
head -c 300000 /dev/urandom >"$HOME1/Library/Caches/com.example.viewer/cache.db"
head -c 50000 /dev/urandom >"$HOME1/.cache/pip/wheel"
head -c 30000 /dev/urandom >"$HOME1/Library/Caches/com.apple.nsurlsessiond/download"
mkdir -p "$HOME1/.local/share/com.quenmarrow.quindle"
echo '{"onboarded":true}' >"$HOME1/.local/share/com.quenmarrow.quindle/settings.json"

(cd "$HOME1" && HOME="$HOME1" XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= XDG_CACHE_HOME= exec "$QUINDLE" \
   >"$WORK/out" 2>"$WORK/err") &
PID=$!

window=""
for ((i = 0; i < 3000; i++)); do
  for id in $(xwininfo -root -tree | awk '$2 == "\"Quindle\":" {print $1}'); do
    xwininfo -id "$id" | grep -q "Map State: IsViewable" && window=$id
  done
  [ -n "$window" ] && break
  kill -0 "$PID" 2>/dev/null || fail "the program ended before its window was mapped"
  sleep 0.1
done
[ -n "$window" ] || fail "the main window was not mapped"
for ((i = 0; i < 3000; i++)); do
  grep -qF "setup finished" "$WORK/out" 2>/dev/null && break
  kill -0 "$PID" 2>/dev/null || fail "the program ended before it finished setup"
  sleep 0.1
done
grep -qF "setup finished" "$WORK/out" || fail "the program did not finish setup"
xdotool windowfocus --sync "$window"
xdotool key Escape  # a first-start welcome, when shown, steps aside
# Control+Return runs the screen's action: Scan on the intro, Clean on the results. A busy machine may need a
# second press once the page has caught up, so press until the selected junk is gone (or five minutes have passed).
gone() { [ ! -e "$HOME1/Library/Caches/com.example.viewer" ] && [ ! -e "$HOME1/.cache/pip" ]; }
deadline=$(( $(date +%s) + 300 ))
while [ "$(date +%s)" -lt "$deadline" ]; do
  gone && break
  xdotool key ctrl+2
  sleep 0.5
  xdotool key ctrl+Return
  for ((i = 0; i < 30; i++)); do gone && break; sleep 0.1; done
  sleep 2
done
[ -e "$HOME1/Library/Caches/com.example.viewer" ] && fail "the selected cache was not cleaned"
[ -e "$HOME1/.cache/pip" ] && fail "the pip cache was not cleaned"
[ -e "$HOME1/Library/Caches/com.apple.nsurlsessiond/download" ] || fail "the protected download was removed"
if [ -n "${QUINDLE_SHOTS:-}" ]; then import -window root "$QUINDLE_SHOTS/webkit-done.png"; fi
echo "PASS"
