#!/usr/bin/env bash
# Window test of the menu-bar item: the real program under Xvfb and a private session bus with a stand-in
# StatusNotifierWatcher. menu_bar_set registers one item whose label and gauge match "/" and follow 2 GB less free
# space within one refresh ("/" is read from QUINDLE_TEST_FREE_SPACE, which the test changes, so other programs'
# writes to the real disk cannot move it); Activate(x, y) opens the popover where the placement puts it, a second one hides it, moving
# the focus elsewhere hides it; the menu's "Quit Quindle" ends the program with 0.
# Usage: window_tray_test.sh path/to/Quindle path/to/quindle-fake-status-watcher path/to/quindle-tray-face
set -euo pipefail
QUINDLE=$(readlink -f "$1") WATCHER=$(readlink -f "$2") FACE=$(readlink -f "$3")

if [ -z "${QUINDLE_WINDOW_TEST_INNER:-}" ]; then
  export QUINDLE_WINDOW_TEST_INNER=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
  exec bash "$(dirname "$0")/../../tests/window/x_session.sh" bash "$0" "$QUINDLE" "$WATCHER" "$FACE"
fi

WORK=$(mktemp -d /tmp/quindle-tray-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/*.out "$WORK"/*.err "$WORK"/sn/log "$WORK"/sn/item; do [ -f "$f" ] && { echo "== $f"; tail -20 "$f" | cut -c1-300; }; done >&2
  exit 1
}
wait_for() {  # FILE TEXT SECONDS
  local i
  for ((i = 0; i < $3 * 10; i++)); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
field() { sed -n "s/^$1=//p" "$WORK/sn/item"; }
# until SECONDS COMMAND...: polls COMMAND until it succeeds.
until_true() {
  local i limit=$(( $1 * 10 )); shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
# The free space of "/" as the test build reads it: FREE TOTAL, in bytes.
set_free() { echo "[{\"at\":0,\"volume\":\"/\",\"free\":$1,\"total\":$2}]" >"$WORK/free.tmp" && mv "$WORK/free.tmp" "$WORK/free.json"; }
TOTAL=500000000000
FREE=123456789012
set_free "$FREE" "$TOTAL"
export QUINDLE_TEST_FREE_SPACE="@$WORK/free.json"

mkdir -p "$WORK/sn"
"$WATCHER" "$WORK/sn" >"$WORK/watcher.out" 2>"$WORK/watcher.err" &
PIDS+=($!)
wait_for "$WORK/watcher.out" ready 60 || fail "the stand-in watcher did not start"

HOME1=$WORK/home
mkdir -p "$HOME1"
(cd "$HOME1" && HOME="$HOME1" XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= QUINDLE_TEST_PROBE=tray exec "$QUINDLE" \
   >"$WORK/quindle.out" 2>"$WORK/quindle.err") &
QUINDLE_PID=$!
PIDS+=("$QUINDLE_PID")
wait_for "$WORK/quindle.out" 'probe: {"menuBar"' 300 || fail "the page never switched the item on"
grep -qF 'probe: {"menuBar":"200 null"}' "$WORK/quindle.out" || fail "menu_bar_set: $(grep probe "$WORK/quindle.out")"
wait_for "$WORK/sn/log" registered 60 || fail "no item registered with the watcher"
[ "$(grep -c ' registered ' "$WORK/sn/log")" = 1 ] || fail "more than one registration"

# ---- the item's properties ----
service=$(field Service)
[ "$service" = "org.kde.StatusNotifierItem-$QUINDLE_PID-1" ] || fail "bus name $service"
[ "$(field Id)" = com.quenmarrow.quindle ] && [ "$(field Title)" = Quindle ] && [ "$(field ToolTip)" = Quindle ] ||
  fail "id, title or tooltip: $(head -4 "$WORK/sn/item")"
[ "$(field ItemIsMenu)" = false ] || fail "ItemIsMenu is not false"
[ "$(field Menu)" = /MenuBar ] || fail "menu path $(field Menu)"
[ "$(field Size)" = 36x36 ] || fail "pixmap size $(field Size)"
[ "$(field Ink)" = ffffff ] || fail "the template mark is not drawn in the light ink: $(field Ink)"
expected=$("$FACE")
[ "$(field Label)" = "$(sed -n 's/^label=//p' <<<"$expected")" ] || fail "label $(field Label), expected $(sed -n 's/^label=//p' <<<"$expected")"
[ "$(field Alpha)" = "$(sed -n 's/^exact=//p' <<<"$expected")" ] || fail "the first gauge differs from gauge_icon of /"
# The refresher's first pass redraws the gauge at the whole percent.
wait_for "$WORK/sn/log" NewIcon 60 || fail "the refresher never set the icon"
percent_shown() { [ "$(field Alpha)" = "$(sed -n 's/^percent=//p' <<<"$expected")" ]; }
until_true 30 percent_shown || fail "the refreshed gauge differs from gauge_icon"

# ---- 2 GB less free space changes the label and the gauge within one refresh ----
before=$(field Label)
set_free $((FREE - 2000000000)) "$TOTAL"
expected=$("$FACE")
label_now=$(sed -n 's/^label=//p' <<<"$expected")
[ "$label_now" != "$before" ] || fail "the face printer did not follow the seam: $label_now"
label_shown() { [ "$(field Label)" = "$label_now" ]; }
until_true 60 label_shown || fail "the label stayed $(field Label) after 2 GB less free space, expected $label_now"
echo "label $before -> $(field Label)"

# ---- the popover ----
popover_id() {  # the 380x720 window titled Quindle
  local id
  for id in $(xwininfo -root -tree | awk '$2 == "\"Quindle\":" {print $1}'); do
    xwininfo -id "$id" | grep -q "Width: 380" && xwininfo -id "$id" | grep -q "Height: 720" && { echo "$id"; return 0; }
  done
  return 1
}
popover_state() {  # its map state, or "none"
  local id
  id=$(popover_id) || { echo none; return 0; }
  xwininfo -id "$id" | awk '/Map State:/ {print $3}'
}
wait_state() {  # STATE SECONDS
  local i
  for ((i = 0; i < $2 * 20; i++)); do [ "$(popover_state)" = "$1" ] && return 0; sleep 0.05; done
  return 1
}
activate() {
  gdbus call --session --dest "$service" --object-path /StatusNotifierItem \
    --method org.kde.StatusNotifierItem.Activate "$1" "$2" >/dev/null
}
position() { xwininfo -id "$(popover_id)" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x "," y}'; }

[ "$(popover_state)" = none ] || fail "the popover existed before the first click"
gdbus call --session --dest "$service" --object-path /StatusNotifierItem \
  --method org.kde.StatusNotifierItem.ContextMenu 800 10 >/dev/null
# The click is handled on the main loop after its answer: a later call answered there means it has been handled,
# and a popover it opened sent to the X server.
gdbus call --session --dest "$service" --object-path /StatusNotifierItem \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Id >/dev/null || fail "the item stopped answering"
[ "$(popover_state)" = none ] || fail "a right click opened the popover"
t0=$(date +%s%N)
activate 800 10
wait_state IsViewable 120 || fail "Activate did not show the popover"
echo "Activate to shown: $(( ($(date +%s%N) - t0) / 1000000 )) ms (first, with the page's load)"
# A click at (800, 10) is the box (788, -2, 24, 24): centred x = 788 + 12 - 190, y = -2 + 24 + 6.
[ "$(position)" = "610,28" ] || fail "the popover is at $(position), not 610,28"
activate 800 10
wait_state IsUnMapped 30 || fail "a second Activate did not hide the popover"
sleep 0.3
t0=$(date +%s%N)
activate 1590 10
wait_state IsViewable 30 || fail "Activate 300 ms after a hide did not reopen it"
echo "Activate to shown: $(( ($(date +%s%N) - t0) / 1000000 )) ms"
# At the right edge the popover keeps 8 points from the screen's edge: 1600 - 8 - 380.
[ "$(position)" = "1212,28" ] || fail "at the right edge the popover is at $(position), not 1212,28"
if [ -n "${QUINDLE_SHOTS:-}" ]; then sleep 2; import -window root "$QUINDLE_SHOTS/tray-window.png" 2>/dev/null || true; fi

main=""
for id in $(xwininfo -root -tree | awk '$2 == "\"Quindle\":" {print $1}'); do
  xwininfo -id "$id" | grep -q "Width: 1440" && main=$id
done
[ -n "$main" ] || fail "no main window"
xdotool windowfocus --sync "$main"
wait_state IsUnMapped 30 || fail "moving the focus to the main window left the popover shown"

# ---- the menu's "Quit Quindle" ----
layout=$(gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []')
for label in "Open Quindle" "Scan This Computer" "Settings…" "Quit Quindle"; do
  grep -qF "'label': <'$label'>" <<<"$layout" || fail "the menu lacks $label: $layout"
done
[ "$(grep -o "'type': <'separator'>" <<<"$layout" | wc -l)" = 2 ] || fail "the menu has not two separators: $layout"
quit_id=$(grep -oE "\(([0-9]+), \{'label': <'Quit Quindle'>" <<<"$layout" | grep -oE '^\(([0-9]+)' | tr -d '(')
[ -n "$quit_id" ] || fail "no id for Quit Quindle in $layout"
gdbus call --session --dest "$service" --object-path /MenuBar --method com.canonical.dbusmenu.Event \
  "$quit_id" clicked '<int32 0>' 0 >/dev/null
for ((i = 0; i < 600; i++)); do kill -0 "$QUINDLE_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$QUINDLE_PID" 2>/dev/null && fail "Quit Quindle left the program running"
wait "$QUINDLE_PID" || fail "Quit Quindle ended the program with $?"
echo "PASS"
