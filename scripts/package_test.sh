#!/usr/bin/env bash
# The Debian package on this machine: `make package` builds it; lintian finds no error in it; apt-get installs
# it; its installed desktop entry and metadata are validated; the installed program starts under Xvfb with a
# temporary HOME until "setup finished", its window's class is the entry's StartupWMClass, it quits on SIGTERM;
# apt-get removes the package and none of its files stays behind. It installs into the machine itself, so it needs
# root (or sudo without a password) and leaves alone a machine that has Quindle installed already. Exit 77:
# skipped, for a developer without root; in CI (CI set) or as root a test that cannot run fails.
# Usage: [PACKAGE_BUILD=DIR] [JOBS=N] package_test.sh      (inner use: package_test.sh --run PROGRAM WORK WM_CLASS)
set -euo pipefail
cd "$(dirname "$0")/.."

# ---- inside Xvfb and a private session bus: the installed program's run ----
if [ "${1:-}" = --run ]; then
  program=$2 work=$3 wm_class=$4
  home=$work/home
  mkdir -p "$home"
  (cd "$home" && HOME="$home" XDG_DATA_HOME= XDG_STATE_HOME= XDG_CONFIG_HOME= XDG_CACHE_HOME= \
     WEBKIT_DISABLE_COMPOSITING_MODE=1 exec "$program" >"$work/quindle.out" 2>"$work/quindle.err") &
  pid=$!
  fail() { echo "FAIL: $*" >&2; tail -n 20 "$work/quindle.out" "$work/quindle.err" >&2; kill "$pid" 2>/dev/null; exit 1; }
  for ((i = 0; i < 1200; i++)); do
    grep -qF "setup finished" "$work/quindle.out" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || fail "the installed program ended before setup finished"
    sleep 0.1
  done
  grep -qF "setup finished" "$work/quindle.out" || fail "the installed program did not finish setup in 120 s"
  # The main window is there once setup has finished; every window of ours carries the entry's class.
  windows=$(xwininfo -root -tree | awk '$2 == "\"Quindle\":" {print $1}')
  [ -n "$windows" ] || fail "no window titled Quindle"
  for id in $windows; do
    class=$(xprop -id "$id" WM_CLASS)
    [ "$class" = "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" ] || fail "window $id: $class, not $wm_class"
  done
  kill -TERM "$pid"
  wait "$pid" || fail "the installed program did not end cleanly on SIGTERM"
  echo "the installed program finished setup, its windows are of class $wm_class, it quit cleanly"
  exit 0
fi

# CI runs as root and must run the test, so there a reason to skip is a failure.
cannot_run() {
  if [ -n "${CI:-}" ] || [ "$(id -u)" -eq 0 ]; then
    echo "FAIL: the package test cannot run: $*" >&2
    exit 1
  fi
  echo "package test skipped: $*"
  exit 77
}
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || cannot_run "it installs a package and needs root or sudo without a password"
  sudo=(sudo -n)
fi

PACKAGE_BUILD=${PACKAGE_BUILD:-build-package}
case "$PACKAGE_BUILD" in /*) ;; *) PACKAGE_BUILD=$PWD/$PACKAGE_BUILD ;; esac
version=$(sed -n 's/^project(Quindle VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$PACKAGE_BUILD/quindle_${version}_$(dpkg --print-architecture).deb
ID=com.quenmarrow.quindle
WORK=$(mktemp -d /tmp/quindle-package-XXXXXX)
installed=0
fail() { echo "FAIL: $*" >&2; exit 1; }
apt() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"; }
cleanup() {
  # A failure half-way does not leave the package on the machine.
  if [ "$installed" = 1 ]; then apt remove quindle >>"$WORK/apt.log" 2>&1 || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

rm -f "$deb"
make package PACKAGE_BUILD="$PACKAGE_BUILD" JOBS="${JOBS:-$(nproc)}" >"$WORK/build.log" 2>&1 || { tail -n 40 "$WORK/build.log" >&2; fail "make package"; }
[ -f "$deb" ] || fail "make package made no $(basename "$deb"): $(ls "$PACKAGE_BUILD"/*.deb 2>/dev/null)"

# Its dependencies are read from the program (shlibdeps), so the toolkit and the web view are among them.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libc6; do
  grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
# The tools it runs by path are recommended, not required: it works without them.
recommends=$(dpkg-deb -f "$deb" Recommends)
for tool in pkexec xdg-utils; do
  grep -qE "(^|[,|] ?)$tool( |,|$)" <<<"$recommends" || fail "Recommends lacks $tool: $recommends"
  ! grep -qE "(^|[,|] ?)$tool( |,|$)" <<<"$depends" || fail "Depends holds $tool, which the program can do without"
done

# Debian's own check of the package finds no error (its warnings are printed, for a look).
lintian --fail-on error --info "$deb" >"$WORK/lintian.log" 2>&1 || { cat "$WORK/lintian.log" >&2; fail "lintian found errors in $(basename "$deb")"; }
sed 's/^/lintian: /' "$WORK/lintian.log"

# A second run of the tests on this machine (another clone) installs the same package: one at a time, from the
# look before the install to the removal.
exec 9>/run/lock/quindle-package-test.lock
flock -w 1800 9 || fail "another package test held the machine's package for 30 minutes"
if dpkg-query -W -f='${Status}\n' quindle 2>/dev/null | grep -q ' installed$'; then
  cannot_run "quindle is installed on this machine, and the test would remove it"
fi

# What of the package's paths the machine had before it: only those may remain after the removal.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^\.\?$' >"$WORK/contents"
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$WORK/contents" >"$WORK/before"

installed=1
apt install --no-install-recommends "$deb" >"$WORK/apt.log" 2>&1 || { tail -n 20 "$WORK/apt.log" >&2; fail "apt-get install"; }
dpkg-query -W -f='${Status}\n' quindle | grep -q 'install ok installed' || fail "quindle is not installed"
dpkg -L quindle | grep -vxF /. >"$WORK/listed"

# The installed files: the program, its administrator's helper, its entry and metadata (valid), its icon at each
# size.
bindir=/usr/bin
helper=/usr/libexec/quindle/quindle-admin-helper
entry=/usr/share/applications/$ID.desktop
metainfo=/usr/share/metainfo/$ID.metainfo.xml
for f in $bindir/Quindle "$helper" "$entry" "$metainfo" /usr/share/icons/hicolor/scalable/apps/$ID.svg; do
  grep -qxF "$f" "$WORK/listed" || fail "the package does not hold $f"
done
[ -x $bindir/Quindle ] || fail "$bindir/Quindle is not executable"
[ -x "$helper" ] || fail "$helper is not executable"
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"
grep -qxF "Exec=$bindir/Quindle" "$entry" || fail "the entry does not start the installed program: $(grep ^Exec= "$entry")"
for size in 16 22 24 32 48 64 128 256 512; do
  png=/usr/share/icons/hicolor/${size}x${size}/apps/$ID.png
  [ "$(identify -format '%wx%h' "$png" 2>/dev/null)" = "${size}x${size}" ] || fail "$png is not a ${size}x${size} picture"
done

# The metadata's screenshots are installed with it, each at the size the metadata gives.
shots=$(sed -n 's|.*<image [^>]*width="\([0-9]*\)" height="\([0-9]*\)">[^<]*/screenshots/\([^<]*\)</image>.*|\3 \1x\2|p' "$metainfo")
[ -n "$shots" ] || fail "no screenshot in $metainfo"
while read -r name size; do
  shot=/usr/share/$ID/screenshots/$name
  grep -qxF "$shot" "$WORK/listed" || fail "the package does not hold the screenshot $shot"
  [ "$(identify -format '%wx%h' "$shot" 2>/dev/null)" = "$size" ] || fail "$shot is not the ${size} the metadata says"
  cmp -s "$shot" "packaging/screenshots/$name" || fail "$shot is not packaging/screenshots/$name"
done <<<"$shots"

wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ "$wm_class" = "$ID" ] || fail "StartupWMClass $wm_class is not the entry's name $ID"
bash tests/window/x_session.sh bash "$0" --run $bindir/Quindle "$WORK" "$wm_class" ||
  fail "the installed program's run"

apt remove quindle >>"$WORK/apt.log" 2>&1 || { tail -n 20 "$WORK/apt.log" >&2; fail "apt-get remove"; }
installed=0
# Nothing of it is kept, not even a configuration.
after=$(dpkg-query -W -f='${Status}' quindle 2>/dev/null || true)
case "$after" in '' | *' not-installed') ;; *) fail "after apt-get remove quindle is '$after'" ;; esac
left=()
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then grep -qxF "$path" "$WORK/before" || left+=("$path"); fi
done <"$WORK/listed"
[ ${#left[@]} = 0 ] || fail "the removal left ${left[*]}"
echo "package test: $(basename "$deb") ($(du -k "$deb" | cut -f1) kB) built, installed, started, removed cleanly"
