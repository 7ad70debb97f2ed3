#!/usr/bin/env bash
# Similar-image benchmark. Writes a seeded picture set (bench/similar_fixture.py: by default 1,000 photos, half
# at 12 and half at 1 megapixel, each also halved, re-saved at quality 60, cropped 5 %, 10 % brighter and darker
# and as PNG, plus 1,000 unrelated photos), then, alternating, median of RUNS:
#   ours: the search as similar_start runs it (images per second in all, per worker and per CPU-second; the
#         decode's share of the measure), precision and recall at distance 6;
#   findimagedupes -R (Debian) and an OpenCV img_hash PHash harness at distance 6 (bench/similar_phash.py), as
#         black boxes: images per second, precision and recall;
# then the grouping of 40,000 random hashes, image_thumb's work on a 4000x3000 JPEG against
# vipsthumbnail -s 320, and the memory 1,000 cached thumbnails take.
#   bench/similar.sh [BUILD] [--bases N] [--unrelated M] [--large-every K] [--runs N] [--seed S] [--fixture DIR]
#                    [--keep] [--peer-folders K]
# --peer-folders K gives findimagedupes only the first K folders of 100 photos' families (it is slow); its rate
# is then measured on those.
set -euo pipefail
BUILD=build-release
BASES=1000
UNRELATED=1000
LARGE_EVERY=2
RUNS=3
SEED=20240601
FIXTURE=""
KEEP=0
PEER_FOLDERS=0
source "$(dirname "$0")/lib/common.sh"
bench_args "bases unrelated large-every runs seed fixture keep? peer-folders" "$@"
HERE=$(cd "$(dirname "$0")" && pwd)
BENCH="$BUILD/bin/quindle-similar-bench"
[ -x "$BENCH" ] || { echo "similar bench: $BENCH is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
PY=/usr/bin/python3  # Debian's, with python3-opencv
"$PY" -c 'import cv2; cv2.img_hash' 2>/dev/null || { echo "similar bench: python3-opencv (with img_hash) is missing" >&2; exit 1; }
for t in findimagedupes vipsthumbnail; do command -v $t >/dev/null || { echo "similar bench: $t is not installed" >&2; exit 1; }; done

work=$(bench_workdir quindle-similar-bench 20000000)
made_here=0
[ -n "$FIXTURE" ] || FIXTURE="$work/pictures"
REMOVE=("$FIXTURE" "$FIXTURE.thumb.jpg")
trap bench_cleanup EXIT
if [ ! -d "$FIXTURE" ]; then
  made_here=1
  echo "similar bench: writing the pictures under $FIXTURE"
  s=$(date +%s)
  "$PY" "$HERE/similar_fixture.py" "$FIXTURE" --seed "$SEED" --bases "$BASES" --unrelated "$UNRELATED" \
    --large-every "$LARGE_EVERY" --thumb "$FIXTURE.thumb.jpg"
  echo "similar bench: written in $(( $(date +%s) - s )) s ($(du -sh "$FIXTURE" | cut -f1))"
fi
THUMB="$FIXTURE.thumb.jpg"

ms() { local s e; s=$(date +%s%N); "$@" >"$work/last.out" 2>/dev/null || true; e=$(date +%s%N); echo $(((e - s) / 1000000)); }

peer_args=("$FIXTURE")
if [ "$PEER_FOLDERS" -gt 0 ]; then
  mapfile -t peer_args < <(find "$FIXTURE" -mindepth 1 -maxdepth 1 -type d -name 'set*' | sort | head -n "$PEER_FOLDERS")
fi
peer_images=$(find "${peer_args[@]}" -type f -size +19999c \( -name '*.jpg' -o -name '*.png' \) | wc -l)

echo "== search (median of $RUNS, alternating)"
: >"$work/ours"; : >"$work/phash"; : >"$work/fid"
cat "$FIXTURE"/*/* >/dev/null  # warm
for _ in $(seq "$RUNS"); do
  "$BENCH" find "$FIXTURE" --report "$work/ours.json" >>"$work/ours"
  "$PY" "$HERE/similar_phash.py" "$FIXTURE" "$work/phash.json" >>"$work/phash"
  ms findimagedupes -R -q "${peer_args[@]}" >>"$work/fid"
  cp "$work/last.out" "$work/fid.txt"
done
o=$(cat "$work/ours"); p=$(cat "$work/phash")
ours_rate=$(json imagesPerS "$o" | median)
phash_rate=$(json imagesPerS "$p" | median)
fid_ms=$(median <"$work/fid")
fid_rate=$(awk -v n="$peer_images" -v m="$fid_ms" 'BEGIN {if (m > 0) printf "%.1f", n * 1000 / m; else print 0}')
echo "ours: $(first listed "$o") pictures, hashing runs (ms) $(json hashMs "$o" | tr '\n' ' ')"
echo "ours: median hashing $(json hashMs "$o" | median) ms, listing $(json listMs "$o" | median) ms, grouping $(json groupMs "$o" | median) ms"
echo "ours: $ours_rate images/s on $(first workers "$o") workers = $(json imagesPerSPerWorker "$o" | median) per worker, $(json imagesPerCpuS "$o" | median) per CPU-second"
echo "ours: decode share $(json decodeShare "$o" | median) of the measure ($(json oneThreadMsPerImage "$o" | median) ms per picture on one thread, over $(first decodeSample "$o") pictures)"
echo "phash harness: $(first images "$p") pictures, runs (ms) $(json hashMs "$p" | tr '\n' ' '), $phash_rate images/s on $(first workers "$p") processes"
echo "findimagedupes: $peer_images pictures, runs (ms) $(tr '\n' ' ' <"$work/fid"), $fid_rate images/s"
echo "== precision and recall (pairs; distance 6 for ours and PHash, findimagedupes' default threshold)"
echo "ours:           $("$PY" "$HERE/similar_score.py" report "$work/ours.json" "$FIXTURE")"
echo "phash harness:  $("$PY" "$HERE/similar_score.py" report "$work/phash.json" "$FIXTURE")"
fid_root="$FIXTURE"; [ "$PEER_FOLDERS" -gt 0 ] && fid_root="${peer_args[0]}"
echo "findimagedupes: $("$PY" "$HERE/similar_score.py" lines "$work/fid.txt" $([ "$PEER_FOLDERS" -gt 0 ] || echo "$FIXTURE"))"
[ "$PEER_FOLDERS" -gt 0 ] && echo "  (findimagedupes' recall is over the whole set; it saw $PEER_FOLDERS folders only)"

echo "== grouping 40,000 random hashes (median of $RUNS)"
: >"$work/group"
for _ in $(seq "$RUNS"); do "$BENCH" group-random 40000 >>"$work/group"; done
g=$(json groupMs "$(cat "$work/group")" | median)
echo "grouping: runs (ms) $(json groupMs "$(cat "$work/group")" | tr '\n' ' '), median $g ms (target < 1000)"

echo "== image_thumb of a 4000x3000 JPEG (median of $RUNS processes each, alternating; and in-process)"
: >"$work/thumb.ours"; : >"$work/thumb.vips"
for _ in $(seq "$RUNS"); do
  ms "$BENCH" thumb "$THUMB" --runs 1 >>"$work/thumb.ours"
  ms vipsthumbnail -s 320 "$THUMB" -o "$work/vips.jpg[Q=80]" >>"$work/thumb.vips"
done
inproc=$("$BENCH" thumb "$THUMB" --runs 7)
to=$(median <"$work/thumb.ours"); tv=$(median <"$work/thumb.vips")
echo "ours in-process: $inproc"
echo "process wall: ours $(tr '\n' ' ' <"$work/thumb.ours")-> $to ms; vipsthumbnail $(tr '\n' ' ' <"$work/thumb.vips")-> $tv ms"
echo "thumb ratios: ours in-process $(json medianMs "$inproc") ms (target <= 50), process ours/vipsthumbnail $(ratio "$to" "$tv") (target <= 1.2)"

echo "== 1,000 cached thumbnails"
echo "thumb cache: $("$BENCH" thumb-cache "$FIXTURE" --count 1000)"

echo "== summary"
echo "images/s: ours $ours_rate, findimagedupes $fid_rate (ours/findimagedupes $(ratio "$ours_rate" "$fid_rate"), target >= 3), PHash harness $phash_rate (ours/PHash $(ratio "$ours_rate" "$phash_rate"))"
