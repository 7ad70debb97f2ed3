#!/usr/bin/env bash
# Engine benchmark.
#   files:   the file-action layer's measure and recursive removal of 100,000- and 1,000,000-file trees beside
#            du -s and rm -rf (black-box baselines), warm cache, median of three for measuring; then a removal
#            for good as the engine does one (measure, then remove) of chains of 1,000 to 5,000 folders.
#   records: cleanup runs of 1,000, 10,000 and 50,000 one-byte files (100 a folder) held in Recovery, their undos
#            and the emptying of Recovery, each with its database writes (bytes of bodies and changes, per item)
#            and its cost per item; the load average is printed with each figure. Targets: the 50,000-item run
#            within 30 s, and its bytes and cost per item within 1.5x of the 1,000-item run's.
#   bench/engine.sh [BUILD] [files|records|all]      (a Release build with -DQUINDLE_BENCH=ON)
set -euo pipefail
BUILD=${1:-build-release}
MODE=${2:-all}
TOOL="$BUILD/bin/quindle-engine-tool"
BENCH="$BUILD/bench/quindle-engine-bench"
base=/tmp
[ "$(df -Pk /tmp | awk 'NR==2 {print $4}')" -gt 4000000 ] || base=/work
ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if [ "$MODE" = files ] || [ "$MODE" = all ]; then
  [ -x "$TOOL" ] || { echo "engine bench: $TOOL is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
  work=$(mktemp -d "$base/quindle-engine-bench.XXXXXX")
  trap 'rm -rf "$work"' EXIT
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
fi

if [ "$MODE" = records ] || [ "$MODE" = all ]; then
  [ -x "$BENCH" ] || { echo "engine bench: $BENCH is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
  out=$(mktemp "$base/quindle-engine-records.XXXXXX")
  for what in Run Undo Empty; do
    for n in 1000 10000 50000; do
      load=$(cut -d' ' -f1-3 /proc/loadavg)
      "$BENCH" --benchmark_filter="^BM_$what/$n/" --benchmark_format=json >"$out" 2>/dev/null
      python3 - "$out" "$what" "$n" "$load" <<'PY'
import json, sys
path, what, n, load = sys.argv[1:]
for b in json.load(open(path))["benchmarks"]:
    flag = " INCOMPLETE" if b.get("incomplete") else ""
    print(f"engine bench: {what.lower()} of {int(n):,} items: {b['us_per_item'] * int(n) / 1e6:.2f} s, "
          f"{b['us_per_item']:.0f} us/item, {b['saves']:.0f} whole saves + {b['changes']:.0f} changes, "
          f"{b['body_MB']:.2f} MB written ({b['bytes_per_item']:.0f} B/item) in {b['put_ms']:.0f} ms, "
          f"user cpu {b['user_cpu_ms']:.0f} ms (load {load}){flag}")
PY
    done
  done
  rm -f "$out"
fi
