#!/usr/bin/env bash
# Engine benchmark.
#   files:   the file-action layer's measure and recursive removal of 100,000- and 1,000,000-file trees beside
#            du -s and rm -rf (black-box baselines), warm cache, median of three for measuring; then a removal
#            for good as the engine does one (measure, then remove) of chains of 1,000 to 5,000 folders.
#   records: cleanup runs of 1,000, 10,000 and 50,000 one-byte files (100 a folder) held in Recovery, their undos
#            and the emptying of Recovery, each with its database writes (bytes of bodies and changes, per item)
#            and its cost per item; the load average is printed with each figure. Targets: the 50,000-item run
#            within 30 s; for the run, the undo and the emptying alike, bytes and cost per item within 1.5x of
#            the 1,000-item figures at every size, and the time within 10x rm -rf of the same files.
#   admin:   the administrator's removal of 1,000 to 40,000 leftovers by root's helper and its purge, cost per item
#            against the 1,000-item figure (target: within 1.5x).
#   bench/engine.sh [BUILD] [files|records|admin|all]      (a Release build with -DQUINDLE_BENCH=ON)
#   ROUNDS=N (3) rounds of the records part over SIZES (1000 10000 50000; 200000 is also known); trash-put (trash-cli), when installed, is timed beside rm -rf.
#   Each tree, ours and the peers', is flushed to disk before it is timed, as the files a user cleans are; BENCH_SYNC=0
#   times them straight after they are made (a peer then deletes files never written, which costs next to nothing).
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
  [ -x "$TOOL" ] || { echo "engine bench: $TOOL is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
  out=$(mktemp "$base/quindle-engine-records.XXXXXX")
  peers=$(mktemp -d "$base/quindle-engine-peers.XXXXXX")
  trap 'rm -rf "$out" "$peers" ${work:+"$work"}' EXIT
  TRASH=/usr/bin/trash-put
  read -ra SIZE_LIST <<<"${SIZES:-1000 10000 50000}"
  declare -A WALL
  # One benchmark of ours: prints its line and adds its wall seconds to WALL[what/n].
  ours() {
    local what=$1 n=$2 load line
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    "$BENCH" --benchmark_filter="^BM_$what/$n/" --benchmark_format=json >"$out" 2>/dev/null
    line=$(python3 - "$out" "$what" "$n" "$load" <<'PY'
import json, sys
path, what, n, load = sys.argv[1:]
for b in json.load(open(path))["benchmarks"]:
    flag = " INCOMPLETE" if b.get("incomplete") else ""
    print(f"{b['us_per_item'] * int(n) / 1e6:.2f}|engine bench: {what.lower()} of {int(n):,} items: "
          f"{b['us_per_item'] * int(n) / 1e6:.2f} s, "
          f"{b['us_per_item']:.0f} us/item, {b['saves']:.0f} whole saves + {b['changes']:.0f} changes, "
          f"{b['body_MB']:.2f} MB written ({b['bytes_per_item']:.0f} B/item) in {b['put_ms']:.0f} ms, "
          f"user cpu {b['user_cpu_ms']:.0f} ms (load {load}){flag}")
PY
)
    echo "${line#*|}"
    WALL[$what/$n]+="${line%%|*} "
  }
  # A peer's removal of the same tree (N one-byte files, 100 a folder), in seconds: rm -rf, and the desktop's trash
  # (trash-put with every file named, HOME on the tree's file system so each file is renamed, not copied); rm-held
  # is rm -rf of the same files laid out as Recovery holds them (a folder each), which is what emptying deletes.
  peer() {
    local name=$1 n=$2 s e
    rm -rf "$peers/t" "$peers/home"; "$TOOL" "$([ "$name" = rm-held ] && echo held || echo make)" "$peers/t" "$n"
    mkdir -p "$peers/home"
    [ "${BENCH_SYNC:-1}" = 0 ] || sync  # on disk, as ours are before they are timed
    s=$(date +%s%N)
    case $name in
      rm | rm-held) rm -rf "$peers/t" ;;
      trash) (cd "$peers/t" && find . -type f -print0 | HOME="$peers/home" xargs -0 "$TRASH" >/dev/null 2>&1) ;;
    esac
    e=$(date +%s%N)
    local took; took=$(awk -v ns=$((e - s)) 'BEGIN {printf "%.2f", ns / 1e9}')
    echo "engine bench: $name of $n files: $took s (load $(cut -d' ' -f1-3 /proc/loadavg))"
    WALL[$name/$n]+="$took "
  }
  # ROUNDS rounds; within each, ours and the peers take turns on every size, so a drifting load favours none.
  for round in $(seq "${ROUNDS:-3}"); do
    echo "engine bench: round $round"
    for n in "${SIZE_LIST[@]}"; do
      ours Run "$n"
      peer rm "$n"
      [ -x "$TRASH" ] && peer trash "$n"
      ours Undo "$n"
      ours Empty "$n"
      peer rm-held "$n"
    done
  done
  echo "engine bench: medians of ${ROUNDS:-3} rounds (s)"
  printf '%-8s' what; printf ' %10s' "${SIZE_LIST[@]}"; echo
  for what in Run Undo Empty rm rm-held trash; do
    [ -n "${WALL[$what/${SIZE_LIST[0]}]:-}" ] || continue
    row=() runs=()
    for n in "${SIZE_LIST[@]}"; do row+=("$(tr ' ' '\n' <<<"${WALL[$what/$n]}" | grep . | median)"); runs+=("${WALL[$what/$n]}"); done
    printf '%-8s' "$what"; printf ' %10s' "${row[@]}"; printf '   runs:'; printf ' [%s]' "${runs[@]}"; echo
  done
fi

if [ "$MODE" = admin ] || [ "$MODE" = all ]; then
  # The administrator's removal by root's helper (the tests' build, over a fixture system root, through a pkexec
  # that runs it as this user) of 1,000, 10,000 and 40,000 leftovers and its purge: cost per item against the
  # 1,000-item figure, which should stay within 1.5x.
  [ -x "$BENCH" ] || { echo "engine bench: $BENCH is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
  admin_out=$(mktemp "$base/quindle-engine-admin.XXXXXX")
  "$BENCH" --benchmark_filter='^BM_AdministratorsRemovalAndPurge/' --benchmark_format=json >"$admin_out" 2>/dev/null
  python3 - "$admin_out" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import json, sys
path, load = sys.argv[1:]
runs = [b for b in json.load(open(path))["benchmarks"] if "hold_us_per_item" in b]
if not runs:
    sys.exit("engine bench: the administrator's benchmark did not run (a build without tests has no helper for it)")
first = runs[0]
for b in runs:
    n = int(b["name"].split("/")[1])
    flag = " INCOMPLETE" if b.get("incomplete") else ""
    ratios = [b[k] / first[k] for k in ("hold_us_per_item", "purge_us_per_item")]
    print(f"engine bench: administrator's removal of {n:,} leftovers: hold {b['hold_ms'] / 1e3:.2f} s "
          f"({b['hold_us_per_item']:.0f} us/item, {ratios[0]:.2f}x), purge {b['purge_ms'] / 1e3:.2f} s "
          f"({b['purge_us_per_item']:.0f} us/item, {ratios[1]:.2f}x) (load {load}){flag}")
PY
  rm -f "$admin_out"
fi
