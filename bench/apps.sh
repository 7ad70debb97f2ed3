#!/usr/bin/env bash
# Applications benchmarks beside black-box peers: the size walks of APPS fixture bundles against `du -s`, the
# Ed25519 check of a SIG_MB download against `openssl pkeyutl -verify -rawin`, and a FILES-file zip unpacked
# against `bsdtar -xf`; a DOWNLOAD_MB download from a loopback HTTPS server (node, a CA made for the run) against
# `curl -o` with that CA, and apps_updates through the test host over FEEDS loopback feeds of which STALL never
# answer (frontend/bench/apps_updates.mjs). Median of RUNS, ours and the peer alternating.
#   bench/apps.sh [BUILD] [--apps N] [--sig-mb N] [--files N] [--download-mb N] [--feeds N] [--stall N] [--runs N]
set -euo pipefail
BUILD=build-release
APPS=200
SIG_MB=1024
FILES=10000
DOWNLOAD_MB=1024
FEEDS=100
STALL=10
RUNS=3
source "$(dirname "$0")/lib/common.sh"
bench_args "apps sig-mb files download-mb feeds stall runs" "$@"
TOOL="$BUILD/bin/quindle-apps-tool"
[ -x "$TOOL" ] || { echo "apps bench: $TOOL is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
for peer in du openssl bsdtar curl node; do command -v "$peer" >/dev/null || { echo "apps bench: $peer is missing" >&2; exit 1; }; done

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
# The tool's own figure is the listing in process; its whole process adds the loading of the program's libraries,
# which du does not have.
ours=(); inner=(); peer=()
for _ in $(seq 1 "$RUNS"); do
  s=$(date +%s%N); listed=$("$TOOL" list "$WORK/Applications"); e=$(date +%s%N)
  ours+=($(((e - s) / 1000000))); inner+=("$(echo "$listed" | awk '{printf "%d", $3 + 0.5}')")
  peer+=("$(ms du -s "$WORK/Applications")")
done
o=$(printf '%s\n' "${ours[@]}" | median); i=$(printf '%s\n' "${inner[@]}" | median); p=$(printf '%s\n' "${peer[@]}" | median)
echo "apps_list walks: ${i} ms in process (runs: ${inner[*]}), ${o} ms whole process (runs: ${ours[*]}); du -s ${p} ms (runs: ${peer[*]})"
echo "apps_list walks: ratio $(ratio "$i" "$p") in process, $(ratio "$o" "$p") whole process (target <= 1.3)"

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

echo "== a ${DOWNLOAD_MB} MB download over loopback HTTPS"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quindle bench CA" -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$WORK/server.key" -out "$WORK/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > "$WORK/ext.cnf"
openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial -days 2 \
  -extfile "$WORK/ext.cnf" -out "$WORK/server.pem" 2>/dev/null
head -c $((DOWNLOAD_MB * 1048576)) /dev/urandom > "$WORK/served.zip"
node -e '
const [key, cert, file] = process.argv.slice(1);
const fs = require("fs");
const size = fs.statSync(file).size;
const server = require("https").createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
  res.writeHead(200, { "Content-Length": size, "Content-Type": "application/zip" });
  fs.createReadStream(file, { highWaterMark: 1 << 20 }).pipe(res);
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
' "$WORK/server.key" "$WORK/server.pem" "$WORK/served.zip" > "$WORK/port" &
SERVER=$!
trap 'kill "$SERVER" 2>/dev/null || true; rm -rf "$WORK"' EXIT
for _ in $(seq 1 50); do [ -s "$WORK/port" ] && break; sleep 0.1; done
URL="https://127.0.0.1:$(cat "$WORK/port")/update.zip"
ours=(); peer=()
for r in $(seq 1 "$RUNS"); do
  rm -f "$WORK/ours.zip" "$WORK/curl.zip"
  ours+=("$(ms "$TOOL" download "$URL" "$WORK/ours.zip" "$WORK/ca.pem")")
  peer+=("$(ms curl -sS --cacert "$WORK/ca.pem" -o "$WORK/curl.zip" "$URL")")
done
cmp -s "$WORK/ours.zip" "$WORK/served.zip" || echo "download: our file differs from the served one"
o=$(printf '%s\n' "${ours[@]}" | median); p=$(printf '%s\n' "${peer[@]}" | median)
echo "download: ${o} ms (runs: ${ours[*]}), curl -o ${p} ms (runs: ${peer[*]}); ratio $(ratio "$o" "$p") (target <= 1.2)"
# Peak memory of one more download each: a streamed download stays flat whatever the file's size.
rm -f "$WORK/ours.zip" "$WORK/curl.zip"
rss_ours=$(/usr/bin/time -f %M "$TOOL" download "$URL" "$WORK/ours.zip" "$WORK/ca.pem" 2>&1 >/dev/null | tail -1)
rss_curl=$(/usr/bin/time -f %M curl -sS --cacert "$WORK/ca.pem" -o "$WORK/curl.zip" "$URL" 2>&1 >/dev/null | tail -1)
echo "download: peak memory ours ${rss_ours} KB, curl ${rss_curl} KB, for ${DOWNLOAD_MB} MB"
kill "$SERVER" 2>/dev/null || true
rm -f "$WORK/served.zip" "$WORK/ours.zip" "$WORK/curl.zip"

echo "== apps_updates over $FEEDS loopback feeds, $STALL stalling"
HOST="$PWD/$BUILD/bin/quindle-testhost"
if [ -x "$HOST" ]; then
  (cd frontend && node bench/apps_updates.mjs "$HOST" --feeds "$FEEDS" --stall "$STALL" --runs "$RUNS")
else
  echo "apps_updates: $HOST is missing (ninja -C $BUILD quindle-testhost)"
fi
