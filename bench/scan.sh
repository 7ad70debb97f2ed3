#!/usr/bin/env bash
# Scan benchmark: builds a seeded fixture of about 1,040,000 files in 100,000 folders, checks the scanner's totals
# against du and find, then times a whole scan warm and cold beside du, gdu and ncdu (black-box baselines only),
# counts system calls per entry (io_uring submissions included), times the statx ring's queue depths and the
# read-ahead workers, and reports memory per node.
#   bench/scan.sh [BUILD] [--keep] [--fixture DIR] [--runs N]
# RT=1 (root) runs quindle's own depth and worker curves under `chrt -f 1`: on a machine loaded by other work
# the variants then compare as on a quiet one (a loaded machine favours whichever variant runs more threads).
# The tool comparisons stay at normal priority: the peers are not measured that way.
# FLOOR="fstatat:32 statx:32" sets the floor tool's walks (mode:threads[:slice]; none:32 and statx:32:1024 are
# other walks it knows) beside a cold scan; FLOOR=0 leaves them out. Warm, the scan is set beside the floor's
# statx:32 walk in the same rounds, and beside its tree:32 walk, the same walk feeding one thread that keeps every
# entry in columns of a tree's size: what any walk that builds a tree pays at least.
set -euo pipefail
BUILD=build-release
KEEP=0
FIXTURE=""
RUNS=3
source "$(dirname "$0")/lib/common.sh"
bench_args "keep? fixture runs" "$@"
BIN="$BUILD/bin"
SCAN="$BIN/quindle-scan-bench"
[ -x "$SCAN" ] || { echo "scan bench: $SCAN is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }

json() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p" <<<"$2"; }
ms() { local s e; s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
# Wall and processor time (user + system, ms) of one run, as "wall:cpu": a cold walk here is bound by the
# kernel's work per entry as much as by the disk, which the processor time shows.
wall_cpu() {
  local TIMEFORMAT='%3R %3U %3S' t
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{printf "%d:%d", $1 * 1000, ($2 + $3) * 1000}' <<<"$t"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
CURVE=()
[ "${RT:-0}" = 1 ] && CURVE=(chrt -f 1)

made_here=0
if [ -z "$FIXTURE" ]; then
  base=/tmp
  # The fixture takes about 5 GB; fall back to /work when /tmp is small.
  [ "$(df -Pk /tmp | awk 'NR==2 {print $4}')" -gt 8000000 ] || base=/work
  FIXTURE="$base/quindle-scan-fixture"
fi
cleanup() { if [ "$made_here" = 1 ] && [ "$KEEP" = 0 ]; then rm -rf "$FIXTURE"; fi; }
trap cleanup EXIT
if [ ! -d "$FIXTURE" ]; then
  made_here=1
  echo "scan bench: writing the fixture under $FIXTURE"
  s=$(date +%s); "$BIN/quindle-scan-fixture" "$FIXTURE" 20240601; echo "scan bench: fixture written in $(( $(date +%s) - s )) s"
fi

echo "== correctness"
out=$("$SCAN" "$FIXTURE")
echo "$out"
du_bytes=$(du -sB1 "$FIXTURE" | cut -f1)
find_dirs=$(( $(find "$FIXTURE" -type d | wc -l) - 1 ))
find_files=$(find "$FIXTURE" ! -type d | wc -l)
ok=1
[ "$(json duBytes "$out")" = "$du_bytes" ] || { echo "MISMATCH bytes: ours $(json duBytes "$out"), du -sB1 $du_bytes"; ok=0; }
[ "$(json files "$out")" = "$find_files" ] || { echo "MISMATCH files: ours $(json files "$out"), find $find_files"; ok=0; }
[ "$(json dirs "$out")" = "$find_dirs" ] || { echo "MISMATCH folders: ours $(json dirs "$out"), find $find_dirs"; ok=0; }
[ "$ok" = 1 ] && echo "totals match: $du_bytes bytes (du -sB1), $find_files files and $find_dirs folders (find)"

FLOOR_BIN="$BIN/quindle-scan-floor"
declare -A TOOL=(
  [quindle]="$SCAN $FIXTURE"
  [du]="du -s $FIXTURE"
  [gdu]="gdu -npsc $FIXTURE"
  [ncdu]="ncdu -0 -o /dev/null $FIXTURE"
  [floor]="$FLOOR_BIN $FIXTURE statx 32"
  [treefloor]="$FLOOR_BIN $FIXTURE tree 32"
)
ORDER=(quindle du gdu ncdu)
WARM_ORDER=("${ORDER[@]}")
[ -x "$FLOOR_BIN" ] && WARM_ORDER+=(floor treefloor)

echo "== warm (median of $RUNS, ms; the tools alternate within each round; floor = quindle-scan-floor statx 32, treefloor = quindle-scan-floor tree 32)"
declare -A WARM WARM_RUNS
for t in "${WARM_ORDER[@]}"; do ${TOOL[$t]} >/dev/null 2>&1 || true; done  # warm the caches
for _ in $(seq "$RUNS"); do
  for t in "${WARM_ORDER[@]}"; do WARM_RUNS[$t]+="$(ms ${TOOL[$t]}) "; done
done
for t in "${WARM_ORDER[@]}"; do
  WARM[$t]=$(tr ' ' '\n' <<<"${WARM_RUNS[$t]}" | grep . | median)
  printf '%-8s %8s   %s\n' "$t" "${WARM[$t]}" "${WARM_RUNS[$t]}"
done

echo "== cold (median of $RUNS, ms; the tools alternate within each round, the cache dropped before each run)"
# One tool after another in every round, so a machine whose load drifts (other builds) does not favour one of them.
declare -A COLD COLD_RUNS COLD_CPU
if sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
  for _ in $(seq "$RUNS"); do
    for t in "${ORDER[@]}"; do
      sync; echo 3 >/proc/sys/vm/drop_caches
      COLD_RUNS[$t]+="$(wall_cpu ${TOOL[$t]}) "
    done
  done
  printf '%-8s %8s %8s   %s\n' tool wall cpu "runs (wall:cpu ms)"
  for t in "${ORDER[@]}"; do
    COLD[$t]=$(tr ' ' '\n' <<<"${COLD_RUNS[$t]}" | grep . | cut -d: -f1 | median)
    COLD_CPU[$t]=$(tr ' ' '\n' <<<"${COLD_RUNS[$t]}" | grep . | cut -d: -f2 | median)
    printf '%-8s %8s %8s   %s\n' "$t" "${COLD[$t]}" "${COLD_CPU[$t]}" "${COLD_RUNS[$t]}"
  done
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
else
  echo "cold runs skipped: this machine does not allow dropping the page cache"
fi

echo "== statx ring: queue depth against time (median of $RUNS, ms; depth 0 = the plain statx loop)"
# Alternates the depths within each round so a drift of the machine does not favour one of them.
DEPTHS=(${DEPTHS:-0 16 32 64 128 256})
declare -A DEPTH_WARM DEPTH_COLD
can_drop=0; sync && echo 3 >/proc/sys/vm/drop_caches 2>/dev/null && can_drop=1
"$SCAN" "$FIXTURE" >/dev/null  # the probe above dropped the caches: the first warm run must not be cold
for _ in $(seq "$RUNS"); do
  for d in "${DEPTHS[@]}"; do
    DEPTH_WARM[$d]+="$(QUINDLE_STATX_DEPTH=$d ms "${CURVE[@]}" $SCAN "$FIXTURE") "
    if [ "$can_drop" = 1 ]; then
      sync; echo 3 >/proc/sys/vm/drop_caches
      DEPTH_COLD[$d]+="$(QUINDLE_STATX_DEPTH=$d ms "${CURVE[@]}" $SCAN "$FIXTURE") "
    fi
  done
done
printf '%-6s %10s %10s   %s\n' depth warm cold "cold runs"
for d in "${DEPTHS[@]}"; do
  w=$(tr ' ' '\n' <<<"${DEPTH_WARM[$d]}" | grep . | median)
  c=n/a; [ "$can_drop" = 1 ] && c=$(tr ' ' '\n' <<<"${DEPTH_COLD[$d]}" | grep . | median)
  printf '%-6s %10s %10s   %s\n' "$d" "$w" "$c" "${DEPTH_COLD[$d]:-}"
done

echo "== read ahead: workers against cold time (median of $RUNS, ms; 0 = readers alone)"
# Alternated within each round, like the depths. A warm scan never starts the workers: aheadFolders stays 0.
WORKERS=(${WORKERS:-0 16 32 48 96})
declare -A AHEAD_COLD AHEAD_WARM
for _ in $(seq "$RUNS"); do
  for w in "${WORKERS[@]}"; do
    AHEAD_WARM[$w]+="$(QUINDLE_PREFETCH_WORKERS=$w "${CURVE[@]}" "$SCAN" "$FIXTURE" | sed -n 's/.*"wallMs":\([0-9]*\).*"aheadFolders":\([0-9]*\).*/\1:\2/p') "
    if [ "$can_drop" = 1 ]; then
      sync; echo 3 >/proc/sys/vm/drop_caches
      AHEAD_COLD[$w]+="$(QUINDLE_PREFETCH_WORKERS=$w "${CURVE[@]}" "$SCAN" "$FIXTURE" | sed -n 's/.*"wallMs":\([0-9]*\).*"aheadFolders":\([0-9]*\).*/\1:\2/p') "
    fi
  done
done
printf '%-8s %10s %10s   %s\n' workers warm cold "cold runs (ms:folders read ahead)"
for w in "${WORKERS[@]}"; do
  wm=$(tr ' ' '\n' <<<"${AHEAD_WARM[$w]}" | grep . | cut -d: -f1 | median)
  c=n/a; [ "$can_drop" = 1 ] && c=$(tr ' ' '\n' <<<"${AHEAD_COLD[$w]}" | grep . | cut -d: -f1 | median)
  printf '%-8s %10s %10s   %s\n' "$w" "$wm" "$c" "${AHEAD_COLD[$w]:-}"
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== floor: the fastest walk with no tree against a cold scan (median of $RUNS, ms; in turns, cache dropped)"
# quindle-scan-floor lists and states every entry with many threads and builds nothing: how far a cold scan is
# from what the machine allows. mode:threads[:slice], a slice > 0 states a folder wider than it in slices.
FLOORS=(${FLOOR:-fstatat:32 statx:32})
declare -A FLOOR_WALL
if [ "${FLOOR:-}" != 0 ] && [ "$can_drop" = 1 ] && [ -x "$FLOOR_BIN" ]; then
  declare -A FLOOR_RUNS
  for _ in $(seq "$RUNS"); do
    sync; echo 3 >/proc/sys/vm/drop_caches
    FLOOR_RUNS[quindle]+="$(wall_cpu "${CURVE[@]}" "$SCAN" "$FIXTURE") "
    for f in "${FLOORS[@]}"; do
      IFS=: read -r mode threads slice <<<"$f"
      sync; echo 3 >/proc/sys/vm/drop_caches
      FLOOR_RUNS[$f]+="$(SPLIT=${slice:-0} wall_cpu "${CURVE[@]}" "$FLOOR_BIN" "$FIXTURE" "$mode" "$threads") "
    done
  done
  printf '%-16s %8s %8s   %s\n' walk cold cpu "runs (wall:cpu ms)"
  for f in quindle "${FLOORS[@]}"; do
    FLOOR_WALL[$f]=$(tr ' ' '\n' <<<"${FLOOR_RUNS[$f]}" | grep . | cut -d: -f1 | median)
    printf '%-16s %8s %8s   %s\n' "$f" "${FLOOR_WALL[$f]}" \
      "$(tr ' ' '\n' <<<"${FLOOR_RUNS[$f]}" | grep . | cut -d: -f2 | median)" "${FLOOR_RUNS[$f]}"
  done
  echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
else
  echo "floor skipped (FLOOR=0, no drop_caches or no $FLOOR_BIN)"
fi

echo "== system calls"
entries=$(( $(json nodes "$out") - 1 ))
calls=""
# perf counts without slowing the scan (strace's stops make threads sleep more, which inflates futex calls).
if command -v perf >/dev/null && perf stat -x, -e raw_syscalls:sys_enter -o /dev/null true 2>/dev/null; then
  stat=$(mktemp)
  perf stat -x, -e raw_syscalls:sys_enter -e syscalls:sys_enter_futex -o "$stat" "$SCAN" "$FIXTURE" >/dev/null
  calls=$(awk -F, '$3 == "raw_syscalls:sys_enter" {print $1}' "$stat")
  echo "perf: $calls system calls, $(awk -F, '$3 == "syscalls:sys_enter_futex" {print $1}' "$stat") of them futex"
  rm -f "$stat"
fi
if command -v strace >/dev/null; then
  trace=$(mktemp)
  strace -f -c -o "$trace" "$SCAN" "$FIXTURE" >/dev/null
  awk 'NR<=2 || /statx|getdents|io_uring|openat|close|futex|total/' "$trace"
  [ -n "$calls" ] || calls=$(awk '$NF == "total" {print $(NF-2)}' "$trace")
  rm -f "$trace"
fi
if [ -n "$calls" ]; then
  echo "calls: $calls for $entries entries = $(awk -v c="$calls" -v n="$entries" 'BEGIN {printf "%.3f", c/n}') per entry (target about 1.4)"
else
  echo "neither perf nor strace can count here: system calls not counted"
fi

echo "== summary"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a/b; else print "n/a"}'; }
echo "warm: quindle ${WARM[quindle]} ms, du ${WARM[du]} ms, gdu ${WARM[gdu]} ms, ncdu ${WARM[ncdu]} ms"
echo "warm ratios: quindle/du $(ratio "${WARM[quindle]}" "${WARM[du]}") (target <= 0.30), quindle/gdu $(ratio "${WARM[quindle]}" "${WARM[gdu]}") (target < 1)"
[ -n "${WARM[floor]:-}" ] && echo "warm against the floor: quindle/statx:32 $(ratio "${WARM[quindle]}" "${WARM[floor]}") (target <= 1.25)"
[ -n "${WARM[treefloor]:-}" ] && echo "warm against the tree-keeping floor: quindle/tree:32 $(ratio "${WARM[quindle]}" "${WARM[treefloor]}"), tree:32/gdu $(ratio "${WARM[treefloor]}" "${WARM[gdu]}"), statx:32/gdu $(ratio "${WARM[floor]}" "${WARM[gdu]}")"
[ -n "${FLOOR_WALL[quindle]:-}" ] && for f in "${FLOORS[@]}"; do
  echo "cold against the floor: quindle/$f $(ratio "${FLOOR_WALL[quindle]}" "${FLOOR_WALL[$f]}") (target <= 1.10)"
done
if [ -n "${COLD[quindle]:-}" ]; then
  echo "cold: quindle ${COLD[quindle]} ms (target <= 2000), du ${COLD[du]} ms, gdu ${COLD[gdu]} ms, ncdu ${COLD[ncdu]} ms; quindle/gdu $(ratio "${COLD[quindle]}" "${COLD[gdu]}") (target <= 0.40)"
  echo "cold processor time (user + system): quindle ${COLD_CPU[quindle]} ms, du ${COLD_CPU[du]} ms, gdu ${COLD_CPU[gdu]} ms, ncdu ${COLD_CPU[ncdu]} ms"
fi
echo "memory: $(json bytesPerNode "$out") bytes per node plus $(json nameBytes "$out") name bytes; max RSS $(json maxRssKiB "$out") KiB"
[ "$ok" = 1 ]
