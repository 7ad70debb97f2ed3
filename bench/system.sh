#!/usr/bin/env bash
# System status beside the tools a Linux user would reach for (black boxes):
#  - one activity sample with PROCS extra processes running (in process, wall and processor time) beside the
#    processor time of `top -b -n 1`, and a sample without processes;
#  - the live monitor's processor time over LIVE one-second samples beside `top -b -d 1 -n LIVE`'s;
#  - the cloud walk of a CLOUD-file tree (sparse files among them) beside `du -s`, warm, with its peak memory;
#  - System Data of a home whose XDG folders hold SYSDATA files beside `du -s` of the same folders.
# Byte totals are checked against find first. Alternating runs, median of RUNS; ours is timed both in process
# (the figure the program sees) and as a whole process (with its start-up, as the peers are). Full size is the default; a quick
# run, for example:
#   bench/system.sh build-release --procs 200 --live 5 --cloud 50000 --sysdata 20000
set -euo pipefail
BUILD=build-release
RUNS=3 PROCS=1000 LIVE=60 CLOUD=500000 SYSDATA=200000
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; shift ;;
    --procs) PROCS="$2"; shift ;;
    --live) LIVE="$2"; shift ;;
    --cloud) CLOUD="$2"; shift ;;
    --sysdata) SYSDATA="$2"; shift ;;
    *) BUILD="$1" ;;
  esac
  shift
done
TOOL="$BUILD/bin/quindle-system-tool"
[ -x "$TOOL" ] || { echo "system bench: $TOOL is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
for t in top du; do command -v $t >/dev/null || { echo "system bench: $t is not installed" >&2; exit 1; }; done
W=$(mktemp -d /tmp/quindle-system-bench-XXXXXX)
SLEEPERS=()
cleanup() { [ ${#SLEEPERS[@]} -eq 0 ] || kill "${SLEEPERS[@]}" 2>/dev/null || true; rm -rf "$W"; }
trap cleanup EXIT
NAME=system
. "$(dirname "$0")/timing.bash"

# cpu CMD...: user + system milliseconds of one run.
cpu() { /usr/bin/time -f '%U %S' -o "$W/time" "$@" >"$W/out" 2>"$W/err"; awk '{printf "%d", ($1 + $2) * 1000}' "$W/time"; }
# find's totals: allocated bytes (blocks x 512) and the count of regular files.
allocated() { find "$@" -type f -printf '%b\n' | awk '{s += $1} END {printf "%.0f", s * 512}'; }

# ---- activity ----
for _ in $(seq "$PROCS"); do sleep 3600 & SLEEPERS+=($!); done
procs=$( (ls -d /proc/[0-9]* 2>/dev/null || true) | wc -l)
ours_wall=(); ours_cpu=(); bare=(); peer=()
for _ in $(seq "$RUNS"); do
  "$TOOL" sample 5 >"$W/sample"
  ours_wall+=("$(grep 'processes=yes' "$W/sample" | field wall_ms)"); ours_cpu+=("$(grep 'processes=yes' "$W/sample" | field cpu_ms)")
  bare+=("$(grep 'processes=no' "$W/sample" | field wall_ms)")
  # top's processor time per run, over ten runs (the timer counts in 10 ms steps).
  /usr/bin/time -f '%U %S' -o "$W/time" sh -c 'for i in 1 2 3 4 5 6 7 8 9 10; do top -b -n 1 >/dev/null; done'
  peer+=("$(awk '{printf "%.1f", ($1 + $2) * 100}' "$W/time")")
done
echo "system bench: sample of $procs processes: wall ${ours_wall[*]} ms (median $(med "${ours_wall[@]}"), target < 20), processor ${ours_cpu[*]} ms in process; top -b -n 1 ${peer[*]} ms processor per run"
echo "system bench: sample: ours / top processor time = $(ratio "$(med "${ours_cpu[@]}")" "$(med "${peer[@]}")") (target <= 0.5); without processes ${bare[*]} ms (median $(med "${bare[@]}"), target < 2)"

ours=(); peer=()
for _ in $(seq "$RUNS"); do
  ours+=("$(cpu "$TOOL" live "$LIVE")")
  peer+=("$(cpu top -b -d 1 -n "$LIVE")")
done
echo "system bench: $LIVE one-second samples with $procs processes: processor ours ${ours[*]} ms (median $(med "${ours[@]}")), top -b -d 1 ${peer[*]} ms (median $(med "${peer[@]}")), ours / top = $(ratio "$(med "${ours[@]}")" "$(med "${peer[@]}")") (target <= 0.5)"
kill "${SLEEPERS[@]}" 2>/dev/null || true; SLEEPERS=()

# ---- the cloud walk ----
"$TOOL" tree "$W/Dropbox" "$CLOUD" 21
want=$(allocated "$W/Dropbox"); files=$(find "$W/Dropbox" -type f | wc -l)
du -s "$W/Dropbox" >/dev/null
ours=(); peer=(); inner=()
for _ in $(seq "$RUNS"); do
  ours+=("$(wall "$TOOL" cloud "$W/Dropbox")"); line=$(cat "$W/out"); inner+=("$(field ms <<<"$line")")
  peer+=("$(wall du -s "$W/Dropbox")")
done
local_bytes=$(field local_bytes <<<"$line"); local_files=$(field local_files <<<"$line"); cloud_files=$(field cloud_files <<<"$line")
[ "$local_bytes" = "$want" ] || fail "the cloud walk counts $local_bytes local bytes, find $want"
[ $((local_files + cloud_files)) = "$files" ] || fail "the cloud walk counts $local_files local and $cloud_files cloud-only files, find $files files"
echo "system bench: cloud walk of $files files: $line (find agrees)"
echo "system bench: cloud walk: ours ${ours[*]} ms whole process (median $(med "${ours[@]}")), ${inner[*]} ms in process; du -s ${peer[*]} ms (median $(med "${peer[@]}"))"
echo "system bench: cloud walk: ours / du = $(ratio "$(med "${inner[@]}")" "$(med "${peer[@]}")") in process, $(ratio "$(med "${ours[@]}")" "$(med "${peer[@]}")") whole process (target <= 0.8); peak memory $(field peak_kb_before <<<"$line") KB before the walk, $(field peak_kb_after <<<"$line") KB after"
rm -rf "$W/Dropbox"

# ---- System Data ----
H="$W/home"
per=$((SYSDATA / 4))
"$TOOL" tree "$H/.cache" "$per" 31
"$TOOL" tree "$H/.local/state" "$per" 32
"$TOOL" tree "$H/.var/app" "$per" 33
"$TOOL" tree "$H/.local/share" $((SYSDATA - 3 * per)) 34
FOLDERS=("$H/.cache" "$H/.local/state" "$H/.var/app" "$H/.local/share")
du -s "${FOLDERS[@]}" >/dev/null
ours=(); peer=(); inner=()
for _ in $(seq "$RUNS"); do
  ours+=("$(wall "$TOOL" sysdata "$H")"); cp "$W/out" "$W/sysdata"; inner+=("$(field ms <"$W/out")")
  peer+=("$(wall du -s "${FOLDERS[@]}")")
done
# Each part counts the blocks of the files below its folder (folders' own blocks are not counted).
for f in "${FOLDERS[@]}"; do
  got=$(awk -v p="$f" '$1 == "part" && $3 == p {print $4}' "$W/sysdata")
  want=$(allocated "$f")
  [ "$got" = "$want" ] || fail "System Data measures $f as ${got:-nothing}, find as $want"
done
echo "system bench: System Data over $SYSDATA files: $(head -n 1 "$W/sysdata") (find agrees per folder)"
echo "system bench: System Data: ours ${ours[*]} ms whole process (median $(med "${ours[@]}")), ${inner[*]} ms in process; du -s ${peer[*]} ms (median $(med "${peer[@]}"))"
echo "system bench: System Data: ours / du = $(ratio "$(med "${inner[@]}")" "$(med "${peer[@]}")") in process, $(ratio "$(med "${ours[@]}")" "$(med "${peer[@]}")") whole process (target <= 0.5)"
