#!/usr/bin/env bash
# Snapshots and the growth monitor beside the tools a Linux user would reach for (black boxes):
#  - capture + blob of a NODES-node tree keeping about FOLDERS folders (in-process, the read lock held), bytes per
#    entry; the blob's compression beside `zstd -9` on the same JSON text (size and wall time);
#  - reading two ENTRIES-entry blobs and comparing them (10 % changed) beside sort + join of the same two listings
#    as text (how one compares two du outputs); the changed rows must match first;
#  - watching WATCH folders beside `inotifywait -r -m` until both report their watches (process wall time);
#  - RATE writes a second for SECONDS under the growth monitor: the largest gap between frames and the monitor's
#    processor time beside inotifywait's under the same writes;
#  - memory per file kept in the growth history at FILES files.
# Alternating runs, median of RUNS. Full size is the default; smaller figures give a quick run, for example
#   bench/snapshot.sh build-release --nodes 200000 --folders 20000 --entries 20000 --watch 5000 --seconds 3 --files 100000
set -euo pipefail
BUILD=build-release
RUNS=3 NODES=5000000 FOLDERS=200000 ENTRIES=200000 WATCH=100000 RATE=10000 SECONDS_LOAD=10 FILES=1000000
source "$(dirname "$0")/lib/common.sh"
bench_args "runs nodes folders entries watch rate seconds=SECONDS_LOAD files" "$@"
TOOL="$BUILD/bin/quindle-snapshot-tool"
[ -x "$TOOL" ] || { echo "snapshot bench: $TOOL is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
for t in zstd sort join inotifywait; do command -v $t >/dev/null || { echo "snapshot bench: $t is not installed" >&2; exit 1; }; done
W=$(mktemp -d /tmp/quindle-snapshot-bench-XXXXXX)
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$W"; }
trap cleanup EXIT
NAME=snapshot
. "$(dirname "$0")/timing.bash"


# ---- capture and blob ----
"$TOOL" capture "$NODES" "$FOLDERS" "$RUNS" "$W/snap.json" >"$W/capture"
grep -q '^capture ' "$W/capture" || fail "capture printed nothing"
totals=$(grep '^capture ' "$W/capture" | field total_ms | tr '\n' ' ')
entries=$(grep '^capture ' "$W/capture" | field entries | head -n 1)
echo "snapshot bench: $(head -n 1 "$W/capture"); capture+blob of $entries entries: ${totals}ms (median $(med $totals), target < 1000)"
echo "snapshot bench: capture ms $(grep '^capture ' "$W/capture" | field capture_ms | tr '\n' ' '), blob ms $(grep '^capture ' "$W/capture" | field blob_ms | tr '\n' ' ')"
# Processor time of every thread, the figure to compare when the machine is busy.
echo "snapshot bench: processor ms: capture $(grep '^capture ' "$W/capture" | field capture_cpu_ms | tr '\n' ' '), blob $(grep '^capture ' "$W/capture" | field blob_cpu_ms | tr '\n' ' ')"
echo "snapshot bench: blob $(grep '^capture ' "$W/capture" | head -n 1 | field blob_bytes) bytes ($(grep '^capture ' "$W/capture" | head -n 1 | field blob_bytes_per_entry) per entry); $(grep '^json ' "$W/capture")"

ours=(); peer=(); ours_in=()
for _ in $(seq "$RUNS"); do
  ours+=("$(wall "$TOOL" blob "$W/snap.json")"); ours_in+=("$(field ms <"$W/out")"); frame=$(field frame_bytes <"$W/out")
  peer+=("$(wall zstd -9 -q -f "$W/snap.json" -o "$W/snap.zst")")
done
zsize=$(stat -c %s "$W/snap.zst")
# The tool's process also reads and decodes the JSON text: its in-process figure is the blob alone.
echo "snapshot bench: compression: ours ${ours_in[*]} ms in process (median $(med "${ours_in[@]}"); whole process ${ours[*]}), zstd -9 ${peer[*]} ms (median $(med "${peer[@]}"))"
echo "snapshot bench: compression: ours / zstd time = $(ratio "$(med "${ours_in[@]}")" "$(med "${peer[@]}")") (target <= 1.1); frame $frame bytes, zstd $zsize bytes, size ratio $(awk -v a="$frame" -v b="$zsize" 'BEGIN {printf "%.4f", a / b}') (target within 1 %)"
rm -f "$W/snap.json" "$W/snap.zst"

# ---- from_blob and diff beside sort + join ----
"$TOOL" pair "$ENTRIES" 10 1 "$W" >/dev/null
sortjoin() {
  LC_ALL=C sort -t "$(printf '\t')" -k1,1 "$W/a.txt" >"$W/a.sorted"
  LC_ALL=C sort -t "$(printf '\t')" -k1,1 "$W/b.txt" >"$W/b.sorted"
  LC_ALL=C join -t "$(printf '\t')" -a 1 -a 2 -e 0 -o 0,1.2,2.2 "$W/a.sorted" "$W/b.sorted" | awk -F '\t' '$2 != $3' >"$W/changed"
}
ours=(); peer=()
for _ in $(seq "$RUNS"); do
  "$TOOL" diff "$W" >"$W/diff"; ours+=("$(field total_ms <"$W/diff")")
  peer+=("$(wall sortjoin)")
done
rows=$(field rows <"$W/diff"); text_rows=$(wc -l <"$W/changed")
[ "$rows" = "$text_rows" ] || fail "diff gives $rows changed rows, sort+join $text_rows"
echo "snapshot bench: diff of two $ENTRIES-entry snapshots: $rows rows (sort+join agrees); $(cat "$W/diff")"
echo "snapshot bench: from_blob x2 + diff ${ours[*]} ms (median $(med "${ours[@]}"), target < 100), sort+join ${peer[*]} ms (median $(med "${peer[@]}")), ours / sort+join = $(ratio "$(med "${ours[@]}")" "$(med "${peer[@]}")") (target <= 0.2)"
rm -f "$W"/a.* "$W"/b.* "$W/changed"

# ---- watching ----
mkdir "$W/tree"
"$TOOL" folders "$W/tree" "$WATCH"
folders=$(find "$W/tree" -type d | wc -l)
mkfifo "$W/fifo"
# inotifywait_up: milliseconds until inotifywait says its watches are established.
inotifywait_up() {
  local s e pid line
  s=$(now)
  inotifywait -r -m "$W/tree" >/dev/null 2>"$W/fifo" &
  pid=$!
  while read -r line; do case "$line" in *established*) break ;; *"upper limit"*|*Failed*) echo "$line" >&2; break ;; esac; done <"$W/fifo"
  e=$(now)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  echo $(((e - s) / 1000000))
}
ours=(); peer=(); inner=()
for _ in $(seq "$RUNS"); do
  ours+=("$(wall "$TOOL" watch "$W/tree")"); inner+=("$(field ms <"$W/out")"); [ "$(field watches <"$W/out")" = "$folders" ] || fail "watcher holds $(field watches <"$W/out") watches for $folders folders: $(cat "$W/err")"
  peer+=("$(inotifywait_up)")
done
echo "snapshot bench: watching $folders folders: ours ${ours[*]} ms whole process (median $(med "${ours[@]}")), ${inner[*]} ms in process; inotifywait -r -m ${peer[*]} ms (median $(med "${peer[@]}")); $(cat "$W/out")"
echo "snapshot bench: watching: ours / inotifywait = $(ratio "$(med "${inner[@]}")" "$(med "${peer[@]}")") in process, $(ratio "$(med "${ours[@]}")" "$(med "${peer[@]}")") whole process (target <= 0.8)"

# ---- the monitor under writes ----
# proc_cpu PID: user + system milliseconds of a running process.
proc_cpu() { awk -v hz="$(getconf CLK_TCK)" '{print int(($14 + $15) * 1000 / hz)}' "/proc/$1/stat"; }
gaps=(); ours=(); peer=()
for _ in $(seq "$RUNS"); do
  "$TOOL" monitor "$W/tree" $((SECONDS_LOAD + 1)) >"$W/monitor" &
  mpid=$!; PIDS+=("$mpid")
  until grep -q ready_ms "$W/monitor" 2>/dev/null; do sleep 0.05; done
  "$TOOL" write "$W/tree" "$WATCH" "$RATE" "$SECONDS_LOAD" >"$W/write"
  wait "$mpid"
  gaps+=("$(grep '^monitor frames' "$W/monitor" | field max_gap_ms)"); ours+=("$(grep '^monitor frames' "$W/monitor" | field cpu_ms)")
  seen=$(grep '^monitor frames' "$W/monitor" | field seen)

  inotifywait -r -m "$W/tree" >/dev/null 2>"$W/fifo" &
  ipid=$!; PIDS+=("$ipid")
  while read -r line; do case "$line" in *established*) break ;; esac; done <"$W/fifo"
  before=$(proc_cpu "$ipid")
  "$TOOL" write "$W/tree" "$WATCH" "$RATE" "$SECONDS_LOAD" >/dev/null
  sleep 1
  peer+=($(($(proc_cpu "$ipid") - before)))
  kill "$ipid"; wait "$ipid" 2>/dev/null || true
done
echo "snapshot bench: $(cat "$W/write") under the monitor: largest frame gap ${gaps[*]} ms (target < 750), seen $seen changes"
echo "snapshot bench: processor time under the writes: monitor ${ours[*]} ms (median $(med "${ours[@]}")), inotifywait ${peer[*]} ms (median $(med "${peer[@]}")), ours / inotifywait = $(ratio "$(med "${ours[@]}")" "$(med "${peer[@]}")") (target <= 1.0)"
rm -rf "$W/tree"

# ---- memory of the growth history ----
echo "snapshot bench: $("$TOOL" sizes "$FILES")"
