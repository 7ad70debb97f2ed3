#!/usr/bin/env bash
# Engine benchmark: the file-action layer's measure and recursive removal of 100,000- and 1,000,000-file trees
# beside du -s and rm -rf (black-box baselines), warm cache, median of three for measuring; then a removal for
# good as the engine does one (measure, then remove) of chains of 1,000 to 5,000 folders, deeper than a path.
#   bench/engine.sh [BUILD]
set -euo pipefail
BUILD=${1:-build-release}
TOOL="$BUILD/bin/quindle-engine-tool"
[ -x "$TOOL" ] || { echo "engine bench: $TOOL is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
base=/tmp
[ "$(df -Pk /tmp | awk 'NR==2 {print $4}')" -gt 4000000 ] || base=/work
work=$(mktemp -d "$base/quindle-engine-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
for n in 100000 1000000; do
  "$TOOL" make "$work/t" "$n"
  du -s "$work/t" >/dev/null  # warm the cache
  du_ms=$(for _ in 1 2 3; do ms du -s "$work/t"; done | median)
  ours_ms=$(for _ in 1 2 3; do ms "$TOOL" measure "$work/t"; done | median)
  echo "engine bench: measure of $n files: ${ours_ms} ms, du -s ${du_ms} ms"
  rm_ms=$(ms rm -rf "$work/t")
  "$TOOL" make "$work/t" "$n"
  du -s "$work/t" >/dev/null
  remove_ms=$(ms "$TOOL" remove "$work/t")
  [ ! -e "$work/t" ] || { echo "engine bench: the tree was not removed" >&2; exit 1; }
  echo "engine bench: removal of $n files: ${remove_ms} ms, rm -rf ${rm_ms} ms"
done
for levels in 1000 2000 5000; do
  "$TOOL" deep "$work/deep" "$levels"
  measure_ms=$(ms "$TOOL" measure "$work/deep")
  remove_ms=$(ms "$TOOL" remove "$work/deep")
  [ ! -e "$work/deep" ] || { echo "engine bench: the deep tree was not removed" >&2; exit 1; }
  echo "engine bench: $levels levels: measure ${measure_ms} ms, removal ${remove_ms} ms"
done
