#!/usr/bin/env bash
# Runs a command under an X server of its own (Xvfb, 1600x1000x24, local socket only, a cookie of its own) and a
# private session bus; exits with the command's status. The server picks its display itself (-displayfd): xvfb-run
# -a picks one by looking for lock files first, so two window tests starting together could both take the same
# number, and the one whose server lost then talked to the other's server, or to none once that one ended.
# Usage: x_session.sh COMMAND ARGS...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: x_session.sh COMMAND ARGS..." >&2; exit 2; }

dir=$(mktemp -d /tmp/quindle-x-XXXXXX)
server=""
finish() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap finish EXIT

# The server reads every cookie of its file whatever display it names; the clients' file names the display
# the server took.
cookie=$(mcookie)
xauth -q -f "$dir/server" add :0 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -auth "$dir/server" 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!

# It writes the number and a newline once it accepts connections.
display=""
for ((i = 0; i < 1200; i++)); do
  if [ "$(wc -l <"$dir/display")" -ge 1 ]; then display=$(head -n 1 "$dir/display"); break; fi
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if ! [[ "$display" =~ ^[0-9]+$ ]]; then
  echo "x_session: Xvfb did not start" >&2
  tail -n 20 "$dir/log" >&2 || true
  exit 1
fi
xauth -q -f "$dir/client" add ":$display" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null

rc=0
DISPLAY=":$display" XAUTHORITY="$dir/client" dbus-run-session -- "$@" || rc=$?
exit "$rc"
