#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12. Idempotent; quiet when everything is there.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  g++ cmake ninja-build pkg-config make
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  rapidjson-dev libsqlite3-dev libzstd-dev libyara-dev libicu-dev libcurl4-openssl-dev libssl-dev libsodium-dev
  libpugixml-dev libplist-dev libbrotli-dev librust-blake3-dev libarchive-dev libcpp-httplib-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libnotify-dev
  xvfb xauth dbus dbus-x11 x11-utils imagemagick xdotool chromium
  nodejs
  gdu ncdu
  librsvg2-bin
  libjpeg-dev libpng-dev libtiff-dev libwebp-dev libheif-dev libgif-dev libexif-dev libraw-dev btrfs-progs b3sum
  liburing-dev
  clang-19 libclang-rt-19-dev
  librsvg2-bin dpkg-dev desktop-file-utils appstream lintian
  dpkg-repack
)

missing() {
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
  # Debian's nodejs comes without npm; a nodejs built elsewhere may carry its own, and then Debian's npm
  # package cannot be installed beside it.
  command -v npm >/dev/null 2>&1 || echo npm
}

need=$(missing)
if [ -n "$need" ]; then
  echo "deps: installing $(echo $need | tr '\n' ' ')"
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  # apt's exit status is not trusted alone: a failing dictionaries-common trigger can fail it with the packages
  # in place, so the check below decides.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $need >/tmp/quindle-apt.log 2>&1 || true
  still=$(missing)
  if [ -n "$still" ]; then
    echo "deps: could not install: $still (see /tmp/quindle-apt.log)" >&2
    exit 1
  fi
fi

# The page's packages, from the committed lock file.
if [ -f frontend/package-lock.json ]; then
  stamp=frontend/node_modules/.quindle-lock
  if [ ! -f "$stamp" ] || ! cmp -s frontend/package-lock.json "$stamp"; then
    (cd frontend && npm ci --no-audit --no-fund --loglevel=error)
    cp frontend/package-lock.json "$stamp"
  fi
fi
