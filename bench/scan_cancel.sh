#!/usr/bin/env bash
# Cancel latency of a scan inside one folder of 400,000 entries: the time from the cancel to the walk's return
# (partial tree finished), cancelled at a fifth, half and four fifths of a whole warm scan, on the bulk and the
# plain reader. The machine's load is printed beside the figures. RT=1 (root) runs it under `chrt -f 1`: the scan's
# readers run niced, so on a machine loaded by other work a cancel waits for them as it would not on a quiet one.
#   bench/scan_cancel.sh [BUILD] [--keep] [--fixture DIR] [--entries N] [--rounds N]
set -euo pipefail
BUILD=build-release
KEEP=0
FIXTURE=""
ENTRIES=400000
ROUNDS=5
source "$(dirname "$0")/lib/common.sh"
bench_args "keep? fixture entries rounds" "$@"
TOOL="$BUILD/bin/quindle-scan-cancel-bench"
[ -x "$TOOL" ] || { echo "scan cancel bench: $TOOL is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
RUN=()
[ "${RT:-0}" = 1 ] && RUN=(chrt -f 1)
made_here=0
REMOVE=()
work=$(bench_workdir quindle-cancel 400000)
if [ -z "$FIXTURE" ]; then FIXTURE="$work/fixture"; made_here=1; REMOVE=("$FIXTURE"); fi
trap bench_cleanup EXIT
echo "scan cancel: $ENTRIES entries in one folder, $(nproc) processors, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for road in bulk plain; do
  flag=()
  [ "$road" = plain ] && flag=(--plain)
  out=$("${RUN[@]}" "$TOOL" "$FIXTURE" --entries "$ENTRIES" --rounds "$ROUNDS" "${flag[@]}")
  echo "$out" | sed "s/^/  $road /"
done
echo "scan cancel: load after: $(cut -d' ' -f1-3 /proc/loadavg)"
