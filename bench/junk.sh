#!/usr/bin/env bash
# Junk measure benchmark: the quick scan's parallel measure over the scan fixture (about 1,040,000 files in about
# 100,000 folders) beside du -s and gdu -n (black-box baselines); warm cache, and cold when the page cache can be
# dropped. Alternates the three, median of three wall times, and the user+sys CPU of each run. The oracle is
# find's allocated blocks x 512, every link counted.
#   bench/junk.sh [BUILD]
set -euo pipefail
BUILD=${1:-build-release}
TOOL="$BUILD/bin/quindle-junk-measure"
FIXTURE="$BUILD/bin/quindle-scan-fixture"
for t in "$TOOL" "$FIXTURE"; do [ -x "$t" ] || { echo "junk bench: $t is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }; done
base=/tmp
[ "$(df -Pk /tmp | awk 'NR==2 {print $4}')" -gt 8000000 ] || base=/work
work=$(mktemp -d "$base/quindle-junk-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$FIXTURE" "$work/t" >/dev/null
oracle=$(find "$work/t" -type f -printf '%b\n' -o -type b -printf '%b\n' -o -type c -printf '%b\n' -o -type p -printf '%b\n' \
  -o -type s -printf '%b\n' | awk '{s += $1} END {printf "%.0f", s * 512}')
ours=$("$TOOL" "$work/t" | cut -d' ' -f1)
[ "$ours" = "$oracle" ] || { echo "junk bench: measure says $ours bytes, find says $oracle" >&2; exit 1; }
# run NAME CMD...: "wall_ms cpu_ms" of one run.
run() {
  local s e cpu
  s=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null 2>&1 || true
  cpu=$(tail -n 1 "$work/cpu")
  e=$(date +%s%N)
  echo "$(((e - s) / 1000000)) $(awk '{printf "%d", ($1 + $2) * 1000}' <<<"$cpu")"
}
median() { sort -n | awk '{a[NR]=$0} END {print a[int((NR+1)/2)]}'; }
drop() { sync; echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; }
for mode in warm cold; do
  if [ "$mode" = cold ] && ! (echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
    echo "junk bench: cold runs skipped (the page cache cannot be dropped here)"
    continue
  fi
  du -s "$work/t" >/dev/null
  : >"$work/ours" ; : >"$work/du" ; : >"$work/gdu"
  for _ in 1 2 3; do
    [ "$mode" = cold ] && drop; run "$TOOL" "$work/t" >>"$work/ours"
    [ "$mode" = cold ] && drop; run du -s "$work/t" >>"$work/du"
    if command -v gdu >/dev/null; then [ "$mode" = cold ] && drop; run gdu -n -p "$work/t" >>"$work/gdu"; fi
  done
  echo "junk bench ($mode): measure runs $(tr '\n' ';' <"$work/ours") du -s $(tr '\n' ';' <"$work/du") gdu -n $(tr '\n' ';' <"$work/gdu") (wall_ms cpu_ms)"
  echo "junk bench ($mode): median wall ms: measure $(cut -d' ' -f1 "$work/ours" | median), du -s $(cut -d' ' -f1 "$work/du" | median), gdu -n $(cut -d' ' -f1 "$work/gdu" | median)"
done
