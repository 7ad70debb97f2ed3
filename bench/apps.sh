#!/usr/bin/env bash
# Applications benchmarks beside black-box peers: the size walks of APPS fixture bundles against `du -s`, the
# Ed25519 check of a SIG_MB download against `openssl pkeyutl -verify -rawin`, and a FILES-file zip unpacked
# against `bsdtar -xf`. Median of RUNS, ours and the peer alternating.
#   bench/apps.sh [BUILD] [--apps N] [--sig-mb N] [--files N] [--runs N]
set -euo pipefail
BUILD=build-release
APPS=200
SIG_MB=1024
FILES=10000
RUNS=3
while [ $# -gt 0 ]; do
  case "$1" in
    --apps) APPS="$2"; shift ;;
    --sig-mb) SIG_MB="$2"; shift ;;
    --files) FILES="$2"; shift ;;
    --runs) RUNS="$2"; shift ;;
    *) BUILD="$1" ;;
  esac
  shift
done
TOOL="$BUILD/bin/quindle-apps-tool"
[ -x "$TOOL" ] || { echo "apps bench: $TOOL is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
for peer in du openssl bsdtar; do command -v "$peer" >/dev/null || { echo "apps bench: $peer is missing" >&2; exit 1; }; done

ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

WORK=$(mktemp -d /tmp/quindle-apps-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

echo "== size walks of $APPS bundles"
mkdir -p "$WORK/Applications"
for a in $(seq 1 "$APPS"); do
  b="$WORK/Applications/App$a.app/Contents"
  mkdir -p "$b/MacOS" "$b/Resources/lang" "$b/Frameworks/Lib.framework"
  printf '<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key><string>org.bench.app%s</string><key>CFBundleShortVersionString</key><string>1.%s</string></dict></plist>' "$a" "$a" > "$b/Info.plist"
  head -c $((100000 + a * 3000)) /dev/urandom > "$b/MacOS/App$a"
  for f in $(seq 1 40); do head -c $((f * 700)) /dev/zero > "$b/Resources/lang/r$f"; done
  for f in $(seq 1 10); do head -c $((f * 5000)) /dev/zero > "$b/Frameworks/Lib.framework/l$f"; done
done
"$TOOL" list "$WORK/Applications"
ours=(); peer=()
for _ in $(seq 1 "$RUNS"); do
  ours+=("$(ms "$TOOL" list "$WORK/Applications")")
  peer+=("$(ms du -s "$WORK/Applications")")
done
o=$(printf '%s\n' "${ours[@]}" | median); p=$(printf '%s\n' "${peer[@]}" | median)
echo "apps_list walks: ${o} ms (runs: ${ours[*]}), du -s ${p} ms (runs: ${peer[*]}); ratio $(ratio "$o" "$p") (target <= 1.3)"

echo "== Ed25519 check of a ${SIG_MB} MB download"
head -c $((SIG_MB * 1048576)) /dev/urandom > "$WORK/download"
openssl genpkey -algorithm ed25519 -out "$WORK/key.pem" 2>/dev/null
openssl pkey -in "$WORK/key.pem" -pubout -out "$WORK/pub.pem"
key=$(openssl pkey -in "$WORK/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
openssl pkeyutl -sign -inkey "$WORK/key.pem" -rawin -in "$WORK/download" -out "$WORK/sig.bin"
sig=$(base64 -w0 < "$WORK/sig.bin")
"$TOOL" verify "$WORK/download" "$key" "$sig"
ours=(); peer=()
for _ in $(seq 1 "$RUNS"); do
  ours+=("$(ms "$TOOL" verify "$WORK/download" "$key" "$sig")")
  peer+=("$(ms openssl pkeyutl -verify -pubin -inkey "$WORK/pub.pem" -rawin -in "$WORK/download" -sigfile "$WORK/sig.bin")")
done
o=$(printf '%s\n' "${ours[@]}" | median); p=$(printf '%s\n' "${peer[@]}" | median)
echo "verify_signature: ${o} ms (runs: ${ours[*]}), openssl ${p} ms (runs: ${peer[*]}); ratio $(ratio "$o" "$p") (target <= 1.2)"
rm -f "$WORK/download"

echo "== a zip of $FILES files"
mkdir -p "$WORK/src/Big.app/Contents/Resources"
for f in $(seq 1 "$FILES"); do printf 'file %s %0200d\n' "$f" "$f" > "$WORK/src/Big.app/Contents/Resources/f$f.txt"; done
(cd "$WORK/src" && bsdtar -a -cf "$WORK/big.zip" Big.app)
ours=(); peer=()
for r in $(seq 1 "$RUNS"); do
  rm -rf "$WORK/ours$r" "$WORK/peer$r"; mkdir -p "$WORK/ours$r" "$WORK/peer$r"
  ours+=("$(ms "$TOOL" unpack "$WORK/big.zip" "$WORK/ours$r")")
  peer+=("$(ms bsdtar -xf "$WORK/big.zip" -C "$WORK/peer$r")")
done
[ "$(find "$WORK/ours1" -type f | wc -l)" = "$(find "$WORK/peer1" -type f | wc -l)" ] || echo "unpack: file counts differ"
o=$(printf '%s\n' "${ours[@]}" | median); p=$(printf '%s\n' "${peer[@]}" | median)
echo "unpack: ${o} ms (runs: ${ours[*]}), bsdtar -xf ${p} ms (runs: ${peer[*]}); ratio $(ratio "$o" "$p") (target <= 1.2)"
echo "not measured here: apps_updates over 100 loopback feeds with 10 stalling, the download beside curl -o"
