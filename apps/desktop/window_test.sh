#!/usr/bin/env bash
# Window test of the real program: under Xvfb and a private session bus, with temporary HOMEs. Checks that the
# main window is mapped at its configured size and the page drew, that a command and a plug-in call made from
# inside the page are answered over ipc (and a wrong key refused), that a second launch shows the first
# instance's window, that "--at-login" with menuBarHelper on keeps the main window hidden, that a scan's channel
# is pushed into the page in order to its end, that a switch flipped in the Settings window reaches the main
# window and settings.json, and that Escape and Control+W close the Settings window.
# Usage: window_test.sh path/to/Quindle
set -euo pipefail
QUINDLE=$(readlink -f "$1")

if [ -z "${QUINDLE_WINDOW_TEST_INNER:-}" ]; then
  export QUINDLE_WINDOW_TEST_INNER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  exec bash "$(dirname "$0")/../../tests/window/x_session.sh" bash "$0" "$QUINDLE"
fi

WORK=$(mktemp -d /tmp/quindle-window-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$WORK"/*.out "$WORK"/*.err; do [ -f "$f" ] && { echo "== $f"; tail -20 "$f"; }; done >&2; exit 1; }

# start NAME HOME ARGS...: starts the program in the background; its pid in $STARTED.
start() {
  local name=$1 home=$2; shift 2
  mkdir -p "$home"
  (cd "$home" && HOME="$home" XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= exec "$QUINDLE" "$@" \
     >"$WORK/$name.out" 2>"$WORK/$name.err") &
  STARTED=$!
  PIDS+=("$STARTED")
}

# wait_for FILE TEXT SECONDS
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# The ids of our windows ("Quindle" titles) and whether one of them is mapped.
titled() { xwininfo -root -tree | awk -v t="\"$1\":" '$2 == t {print $1}'; }
quindle_windows() { titled Quindle; }
viewable_window() {
  local id
  for id in $(quindle_windows); do
    if xwininfo -id "$id" | grep -q "Map State: IsViewable"; then echo "$id"; return 0; fi
  done
  return 1
}
wait_viewable() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do viewable_window >/dev/null && return 0; sleep 0.1; done
  return 1
}

# ---- 1. an ordinary start ----
HOME1=$WORK/home1
QUINDLE_TEST_PROBE=1 start first "$HOME1"
FIRST=$STARTED
wait_for "$WORK/first.out" 'probe: {"command"' 300 || fail "the page never answered the probe"
probe=$(grep -F 'probe: {"command"' "$WORK/first.out")
case "$probe" in *"\"command\":\"200 \\\"$HOME1\\\"\""*) ;; *) fail "home_dir from the page: $probe" ;; esac
case "$probe" in *'"plugin":"200 {}"'*) ;; *) fail "store/entries from the page: $probe" ;; esac
# The page reads an answer's kind from its Content-Type (a binary view slice, else JSON).
case "$probe" in *'"answerType":"application/json"'*) ;; *) fail "an answer without its Content-Type: $probe" ;; esac
case "$probe" in *'"wrongKey":"403 refused"'*) ;; *) fail "a wrong key was not refused: $probe" ;; esac
case "$probe" in *'"menuBar":"200 null","menuBarOff":"200 null"'*) ;; *) fail "menu_bar_set: $probe" ;; esac
case "$probe" in *'"settings":"200 null"'*) ;; *) fail "open_settings_window: $probe" ;; esac
case "$probe" in *'"refused":"400 \"Command plugin:path|home_dir not allowed by ACL\""'*) ;; *) fail "an ungranted plug-in call: $probe" ;; esac
# Without update settings (the default build) or without a reachable endpoint, the check says so plainly.
case "$probe" in *'"updater":"400 \"No update key or endpoint is configured for this build of Quindle.\""'*) ;;
  *'"updater":"400 \"The update server could not be reached: '*) ;;
  *) fail "the updater check: $probe" ;; esac
# Whether the build has an update address, answered without asking the network: the default build has none.
case "$probe" in *'"updaterConfigured":"200 false"'*|*'"updaterConfigured":"200 true"'*) ;; *) fail "updater/configured: $probe" ;; esac
case "$probe" in *'"popup":"null","stayed":"quindle://localhost/index.html"'*) ;; *) fail "the page left its scheme: $probe" ;; esac

wait_viewable 120 || fail "the main window was not mapped"
id=$(viewable_window)
info=$(xwininfo -id "$id")
width=$(awk '/  Width:/ {print $2}' <<<"$info")
height=$(awk '/  Height:/ {print $2}' <<<"$info")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
[ "$width" = 1440 ] && [ "$height" = 900 ] || fail "the main window is ${width}x${height}, not 1440x900"

# The page has drawn once the window holds more than a few colours.
for ((i = 0; i < 120; i++)); do
  import -window root "$WORK/screen.png"
  colours=$(convert "$WORK/screen.png" -crop "${width}x${height}+${x}+${y}" +repage -format %k info:)
  [ "$colours" -gt 20 ] && break
  sleep 0.5
done
[ "$colours" -gt 20 ] || fail "the page did not draw: $colours colours in the window"
echo "main window ${width}x${height} at $x,$y, $colours colours; $probe"

# The Settings window that open_settings_window built.
settings=""
for sid in $(titled Settings); do xwininfo -id "$sid" | grep -q IsViewable && settings=$sid; done
[ -n "$settings" ] || fail "open_settings_window showed no Settings window"
sinfo=$(xwininfo -id "$settings")
[ "$(awk '/  Width:/ {print $2}' <<<"$sinfo")x$(awk '/  Height:/ {print $2}' <<<"$sinfo")" = 720x620 ] ||
  fail "the Settings window is not 720x620"

# Bare keys: "2" typed into the page's field stays there; "3" outside it and Control+F reach the menus.
# The page tells nothing outside when its field has the focus or has taken a key (the probe answers only at its
# end), so the presses are spaced out, generously: on a loaded machine a key may take a second or more through
# the web process, and "3" must come after "2" has left the field.
xdotool windowfocus --sync "$id"
sleep 3
xdotool key 2
sleep 3
xdotool key 3
sleep 3
xdotool key ctrl+f
wait_for "$WORK/first.out" 'probe: {"typed"' 120 || fail "the key probe did not finish"
keys=$(grep -F 'probe: {"typed"' "$WORK/first.out")
# A bare key travels through the page and Control+F through the toolkit's accelerator: under load either may come first.
[ "$keys" = 'probe: {"typed":"2","menus":["view-sunburst","find"]}' ] ||
  [ "$keys" = 'probe: {"typed":"2","menus":["find","view-sunburst"]}' ] || fail "bare keys: $keys"

# Escape in the Settings window's page, with nothing there to take it, closes the window.
xdotool windowfocus --sync "$settings"
sleep 2
xdotool key Escape
for ((i = 0; i < 100; i++)); do xwininfo -id "$settings" 2>/dev/null | grep -q IsViewable || break; sleep 0.1; done
xwininfo -id "$settings" 2>/dev/null | grep -q IsViewable && fail "Escape did not close the Settings window"

# A second launch hands over to the first and ends.
start second "$HOME1"
SECOND=$STARTED
for ((i = 0; i < 1200; i++)); do kill -0 "$SECOND" 2>/dev/null || break; sleep 0.1; done
kill -0 "$SECOND" 2>/dev/null && fail "the second launch kept running"
wait "$SECOND" || fail "the second launch failed"
kill -0 "$FIRST" 2>/dev/null || fail "the first instance ended on the second launch"
kill "$FIRST"
wait "$FIRST" || fail "the first instance did not end cleanly on SIGTERM"
state=$HOME1/.local/share/com.quenmarrow.quindle/.window-state.json
grep -q '"main"' "$state" || fail "no window state was kept for the main window"
grep -q '"menubar"' "$state" && fail "the popover's window state was kept"
for ((i = 0; i < 50; i++)); do quindle_windows | grep -q . || break; sleep 0.1; done

# ---- 2. "--at-login" with menuBarHelper on: hidden, and a second launch shows it ----
HOME2=$WORK/home2
mkdir -p "$HOME2/.local/share/com.quenmarrow.quindle"
echo '{"menuBarHelper":true}' >"$HOME2/.local/share/com.quenmarrow.quindle/settings.json"
start login "$HOME2" --at-login
LOGIN=$STARTED
wait_for "$WORK/login.out" "setup finished" 300 || fail "the at-login start did not finish setup"
# The menu-bar item answers on the main loop: an answer after setup means the loop has run past setup and sent a
# window shown there to the X server.
answered() {
  gdbus call --session --dest "org.kde.StatusNotifierItem-$LOGIN-1" --object-path /StatusNotifierItem \
    --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Id >/dev/null 2>&1
}
for ((i = 0; i < 1200; i++)); do answered && break; sleep 0.1; done
answered || fail "the menu-bar item of the at-login start never answered"
viewable_window >/dev/null && fail "the main window was shown after --at-login with menuBarHelper on"
kill -0 "$LOGIN" 2>/dev/null || fail "the at-login start ended"
start reopen "$HOME2"
wait_viewable 120 || fail "a second launch did not show the hidden main window"
kill "$LOGIN"; wait "$LOGIN" 2>/dev/null || true
for ((i = 0; i < 50; i++)); do quindle_windows | grep -q . || break; sleep 0.1; done

# ---- 3. "--at-login" with menuBarHelper off still shows the window; its focus takes the pending route ----
DATA3=$WORK/home3/.local/share/com.quenmarrow.quindle
mkdir -p "$DATA3"
echo '{"pending":"cleanup"}' >"$DATA3/watch.json"
start plain "$WORK/home3" --at-login
wait_viewable 300 || fail "--at-login without menuBarHelper did not show the main window"
xdotool windowfocus --sync "$(viewable_window)"
for ((i = 0; i < 600; i++)); do grep -q '"pending":null' "$DATA3/watch.json" && break; sleep 0.1; done
grep -q '"pending":null' "$DATA3/watch.json" || fail "focusing the main window left the route pending: $(cat "$DATA3/watch.json")"
for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
for ((i = 0; i < 100; i++)); do quindle_windows | grep -q . || break; sleep 0.1; done

# ---- 4. a scan's channel pushed into the page; a switch of the Settings window reaching the main window ----
HOME4=$WORK/home4
mkdir -p "$HOME4/Documents"
head -c 200000 /dev/urandom >"$HOME4/Documents/notes.bin"
QUINDLE_TEST_PROBE=road start road "$HOME4"
wait_for "$WORK/road.out" 'probe: {"settingsWindow"' 300 || fail "the Settings window's page never flipped its switch"
wait_for "$WORK/road.out" 'probe: {"channel"' 300 || fail "the channel probe did not finish"
flipped=$(grep -F 'probe: {"settingsWindow"' "$WORK/road.out")
case "$flipped" in
  'probe: {"settingsWindow":"settings","before":"false","after":"true"}') now=true ;;
  'probe: {"settingsWindow":"settings","before":"true","after":"false"}') now=false ;;
  *) fail "the Settings window's switch: $flipped" ;;
esac
road=$(grep -F 'probe: {"channel"' "$WORK/road.out")
case "$road" in 'probe: {"channel":200,"events":['*'"done"'*'],"inOrder":true,"ended":true,'*) ;; *) fail "the scan's channel: $road" ;; esac
case "$road" in *"\"settings\":200,\"changed\":$now,\"stored\":$now}") ;; *) fail "the settings shared with the main window: $road" ;; esac
grep -q "\"notifications\": *$now" "$HOME4/.local/share/com.quenmarrow.quindle/settings.json" ||
  fail "settings.json does not hold the switch: $(cat "$HOME4/.local/share/com.quenmarrow.quindle/settings.json")"
echo "channel and shared settings: $road"
# Control+W closes the Settings window the probe opened.
settings=""
for sid in $(titled Settings); do xwininfo -id "$sid" | grep -q IsViewable && settings=$sid; done
[ -n "$settings" ] || fail "the road's Settings window is not shown"
xdotool windowfocus --sync "$settings"
sleep 2
xdotool key ctrl+w
for ((i = 0; i < 100; i++)); do xwininfo -id "$settings" 2>/dev/null | grep -q IsViewable || break; sleep 0.1; done
xwininfo -id "$settings" 2>/dev/null | grep -q IsViewable && fail "Control+W did not close the Settings window"
if [ -n "${QUINDLE_SHOTS:-}" ]; then
  mkdir -p "$QUINDLE_SHOTS"
  sleep 2
  import -window root "$QUINDLE_SHOTS/window-main-and-settings.png" 2>/dev/null || true
fi
echo "PASS"
