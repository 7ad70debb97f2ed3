#!/usr/bin/env bash
# Duplicate-search benchmark. Writes a seeded fixture (default 200,000 names, about 7.5 GB: groups of 2 to 5
# copies, hard-linked pairs, near-misses in the first, a middle or the last byte), checks that our search, jdupes
# and rdfind report the same groups as the fixture holds (rmlint and fdupes compared too), then times, alternating
# the tools, median of RUNS:
#   ours: the search after a scan (minBytes 1, hidden and packages in, the hash cache in a fresh database), the
#         scan plus the search, and a second search over the cache; per-stage I/O from /proc/self/io; memory
#         the search takes beyond the tree;
#   peers: jdupes -r -Q, jdupes -r, rdfind -dryrun true, rmlint --without-fiemap, fdupes -r (black boxes);
# warm, then cold (page cache dropped before each run, and again after our scan), then BLAKE3 on a cached file
# (default 1 GiB) against b3sum --no-mmap and b3sum --num-threads 8.
#   bench/dupes.sh [BUILD] [--names N] [--runs N] [--seed S] [--fixture DIR] [--keep] [--cold drop|evict|none]
#                  [--blake3-mib M] [--skip-slow]
# --cold evict drops only the fixture's file pages (posix_fadvise) where the whole cache may not be dropped; the
# default is drop when allowed, else none. --skip-slow leaves fdupes out of the timed rounds.
set -euo pipefail
BUILD=build-release
NAMES=200000
RUNS=3
SEED=20240601
FIXTURE=""
KEEP=0
COLD=auto
B3_MIB=1024
SKIP_SLOW=0
source "$(dirname "$0")/lib/common.sh"
bench_args "names runs seed fixture keep? cold blake3-mib=B3_MIB skip-slow?" "$@"
HERE=$(cd "$(dirname "$0")" && pwd)
BENCH="$BUILD/bin/quindle-dupes-bench"
GEN="$BUILD/bin/quindle-dupes-fixture"
for t in "$BENCH" "$GEN"; do [ -x "$t" ] || { echo "dupes bench: $t is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }; done
BENCH=$(realpath "$BENCH")
for t in jdupes rdfind rmlint fdupes b3sum; do command -v $t >/dev/null || { echo "dupes bench: $t is not installed" >&2; exit 1; }; done

work=$(bench_workdir quindle-dupes-bench 12000000)
made_here=0
if [ -z "$FIXTURE" ]; then FIXTURE="$work/fixture"; fi
REMOVE=("$FIXTURE" "$FIXTURE.facts")
trap bench_cleanup EXIT
if [ ! -d "$FIXTURE" ]; then
  made_here=1
  echo "dupes bench: writing $NAMES names under $FIXTURE (seed $SEED)"
  s=$(date +%s)
  facts=$("$GEN" "$FIXTURE" "$SEED" --names "$NAMES")
  echo "dupes bench: fixture $facts in $(( $(date +%s) - s )) s"
  echo "$facts" >"$FIXTURE.facts"
fi
expected=$(sed -n 's/.*"groups":\([0-9]*\).*/\1/p' "$FIXTURE.facts" 2>/dev/null || true)

can_drop=0
[ -w /proc/sys/vm/drop_caches ] && can_drop=1
[ "$COLD" = auto ] && { if [ "$can_drop" = 1 ]; then COLD=drop; else COLD=none; fi; }
[ "$COLD" = drop ] && [ "$can_drop" = 0 ] && { echo "dupes bench: the page cache cannot be dropped here; use --cold evict" >&2; exit 1; }
make_cold() {
  case "$COLD" in
    drop) sync; echo 3 >/proc/sys/vm/drop_caches ;;
    evict) "$BENCH" evict "$FIXTURE" ;;
  esac
}

# The machine's load averages (1, 5, 15 minutes), printed beside the figures: it is often shared.
load() { cut -d' ' -f1-3 /proc/loadavg; }

# The value of KEY inside the stage object STAGE.
stage() { sed -n "s/.*\"$1\":{\"ms\":[0-9.]*,\"rchar\":\([0-9]*\),\"readBytes\":\([0-9]*\),\"peakKiB\":\(-\?[0-9]*\)}.*/\1 \2 \3/p" <<<"$2"; }

# Peers, each run in its own folder (rdfind and rmlint write their result files to the current folder).
declare -A PEER=(
  [jdupes-Q]="jdupes -r -Q $FIXTURE"
  [jdupes]="jdupes -r $FIXTURE"
  [rdfind]="rdfind -dryrun true $FIXTURE"
  [rmlint]="rmlint --without-fiemap $FIXTURE"
  [fdupes]="fdupes -r $FIXTURE"
)
PEERS=(jdupes-Q jdupes rdfind rmlint fdupes)
TIMED=("${PEERS[@]}")
[ "$SKIP_SLOW" = 1 ] && TIMED=(jdupes-Q jdupes rdfind rmlint)
mkdir -p "$work/cwd"
# timed NAME CMD...: appends "wall_ms max_rss_kib cpu_ms" of one run to $work/NAME.MODE.
timed() {
  local name=$1 s e; shift
  s=$(date +%s%N)
  (cd "$work/cwd" && /usr/bin/time -f '%M %U %S' -o "$work/time" "$@" >"$work/out.$name" 2>/dev/null) || true
  e=$(date +%s%N)
  echo "$(((e - s) / 1000000)) $(awk '{printf "%d %d", $1, ($2 + $3) * 1000}' "$work/time")" >>"$work/$name.$MODE"
}
ours() {
  rm -f "$work/hashes.db"*
  local extra=()
  [ "$MODE" = cold ] && [ "$COLD" != none ] && extra=(--cold "$COLD")
  timed quindle "$BENCH" search "$FIXTURE" --db "$work/hashes.db" --searches 2 "${extra[@]}"
  sed -n 1p "$work/out.quindle" >>"$work/first.$MODE"
  sed -n 2p "$work/out.quindle" >>"$work/second.$MODE"
  # The same search without a cache, and with the cache's commits not synced (PRAGMA synchronous = NORMAL):
  # what the rows' commits cost.
  [ "$MODE" = warm ] || return 0
  "$BENCH" search "$FIXTURE" --searches 1 >>"$work/nocache.$MODE"
  rm -f "$work/hashes.db"*
  "$BENCH" search "$FIXTURE" --searches 1 --db "$work/hashes.db" --sync NORMAL >>"$work/syncnormal.$MODE"
}

held=""; [ -n "$expected" ] && held=" = the $expected groups the fixture holds"
echo "== groups (the gate: ours = jdupes = rdfind$held)"
"$BENCH" search "$FIXTURE" --searches 1 --report "$work/ours.json" >"$work/ours.line"
python3 "$HERE/dupes_groups.py" ours "$work/ours.json" >"$work/canon.ours"
(cd "$work/cwd" && jdupes -r "$FIXTURE" >"$work/jdupes.txt" 2>/dev/null) || true
(cd "$work/cwd" && jdupes -r -Q "$FIXTURE" >"$work/jdupes-Q.txt" 2>/dev/null) || true
(cd "$work/cwd" && fdupes -r "$FIXTURE" >"$work/fdupes.txt" 2>/dev/null) || true
(cd "$work/cwd" && rdfind -dryrun true -outputname "$work/rdfind.txt" "$FIXTURE" >/dev/null 2>&1) || true
(cd "$work/cwd" && rmlint --without-fiemap -o json:"$work/rmlint.json" "$FIXTURE" >/dev/null 2>&1) || true
python3 "$HERE/dupes_groups.py" lines "$work/jdupes.txt" >"$work/canon.jdupes"
python3 "$HERE/dupes_groups.py" lines "$work/jdupes-Q.txt" >"$work/canon.jdupes-Q"
python3 "$HERE/dupes_groups.py" lines "$work/fdupes.txt" >"$work/canon.fdupes"
python3 "$HERE/dupes_groups.py" rdfind "$work/rdfind.txt" >"$work/canon.rdfind"
python3 "$HERE/dupes_groups.py" rmlint "$work/rmlint.json" >"$work/canon.rmlint"
gate=1
printf '%-9s %8s  %s\n' tool groups "against ours"
for t in quindle jdupes jdupes-Q rdfind rmlint fdupes; do
  f="$work/canon.$t"; [ "$t" = quindle ] && f="$work/canon.ours"
  if cmp -s "$f" "$work/canon.ours"; then verdict=same; else
    verdict="DIFFERENT: $(comm -23 "$f" "$work/canon.ours" | wc -l) only here, $(comm -13 "$f" "$work/canon.ours" | wc -l) only in ours"
    case "$t" in jdupes|rdfind) gate=0 ;; esac
  fi
  printf '%-9s %8s  %s\n' "$t" "$(wc -l <"$f")" "$verdict"
done
if [ -n "$expected" ] && [ "$(wc -l <"$work/canon.ours")" != "$expected" ]; then
  echo "MISMATCH: the fixture holds $expected groups, ours found $(wc -l <"$work/canon.ours")"; gate=0
fi
[ "$gate" = 1 ] && echo "gate: passed" || echo "gate: FAILED"

for MODE in warm cold; do
  if [ "$MODE" = cold ] && [ "$COLD" = none ]; then
    echo "== cold runs skipped: the page cache cannot be dropped here (--cold evict drops the fixture's pages only)"
    continue
  fi
  echo "== $MODE (median of $RUNS; cold by $COLD; load $(load) at the start)"
  [ "$MODE" = warm ] && { "$BENCH" search "$FIXTURE" --searches 1 >/dev/null; for t in "${TIMED[@]}"; do (cd "$work/cwd" && ${PEER[$t]} >/dev/null 2>&1) || true; done; }
  for _ in $(seq "$RUNS"); do
    [ "$MODE" = cold ] && make_cold; ours
    for t in "${TIMED[@]}"; do [ "$MODE" = cold ] && make_cold; timed "$t" ${PEER[$t]}; done
  done
  f1=$(cat "$work/first.$MODE"); f2=$(cat "$work/second.$MODE")
  med() { json "$1" "$2" | median; }
  s1=$(med searchMs "$f1"); s2=$(med searchMs "$f2"); sc=$(med scanMs "$f1"); ss=$(med scanPlusSearchMs "$f1")
  echo "ours: search runs (ms) $(json searchMs "$f1" | tr '\n' ' ')| second search $(json searchMs "$f2" | tr '\n' ' ')| scan $(json scanMs "$f1" | tr '\n' ' ')"
  echo "ours: median search $s1 ms, scan $sc ms, scan+search $ss ms, second search $s2 ms (second/first $(ratio "$s2" "$s1"), target <= 0.5)"
  echo "ours: first search $(json groups "$(head -n1 <<<"$f1")") groups, read $(json read "$(head -n1 <<<"$f1")"); second search read $(json read "$(head -n1 <<<"$f2")") (edge digests and byte comparisons only)"
  for st in edges hashing verifying; do
    echo "ours: stage $st, first search rchar/read_bytes/peak RSS KiB $(stage "$st" "$(head -n1 <<<"$f1")" | tr ' ' '/'), second $(stage "$st" "$(head -n1 <<<"$f2")" | tr ' ' '/')"
  done
  echo "ours: memory beyond the tree $(med beyondTreeKiB "$f1") KiB (tree $(json treeBytes "$(head -n1 <<<"$f1")") bytes for $(json treeNodes "$(head -n1 <<<"$f1")") nodes); process max RSS $(cut -d' ' -f2 "$work/quindle.$MODE" | median) KiB"
  printf '%-9s %10s %12s %10s   %s\n' tool "wall ms" "max RSS KiB" "cpu ms" "runs (wall ms)"
  for t in quindle "${TIMED[@]}"; do
    printf '%-9s %10s %12s %10s   %s\n' "$t" "$(cut -d' ' -f1 "$work/$t.$MODE" | median)" "$(cut -d' ' -f2 "$work/$t.$MODE" | median)" \
      "$(cut -d' ' -f3 "$work/$t.$MODE" | median)" "$(cut -d' ' -f1 "$work/$t.$MODE" | tr '\n' ' ')"
  done
  jq_=$(cut -d' ' -f1 "$work/jdupes-Q.$MODE" | median); j=$(cut -d' ' -f1 "$work/jdupes.$MODE" | median)
  if [ "$MODE" = warm ]; then
    nc=$(med searchMs "$(cat "$work/nocache.$MODE")"); sn=$(med searchMs "$(cat "$work/syncnormal.$MODE")")
    echo "ours: first search without a cache $nc ms (ratio to jdupes -Q $(ratio "$nc" "$jq_")), with the cache's commits unsynced $sn ms ($(ratio "$sn" "$jq_"))"
    echo "warm ratios: search/jdupes -Q $(ratio "$s1" "$jq_") (target <= 0.5), scan+search/jdupes -Q $(ratio "$ss" "$jq_") (target <= 1.0), search/jdupes $(ratio "$s1" "$j")"
  else
    echo "cold ratios: search/jdupes $(ratio "$s1" "$j") (target <= 0.6), search/jdupes -Q $(ratio "$s1" "$jq_"), scan+search/jdupes $(ratio "$ss" "$j")"
  fi
  echo "memory: beyond the tree $(med beyondTreeKiB "$f1") KiB against jdupes' max RSS $(cut -d' ' -f2 "$work/jdupes.$MODE" | median) KiB"
  echo "load at the end of the $MODE runs: $(load)"
done

echo "== BLAKE3 on a cached ${B3_MIB} MiB file (median of 5, alternating; load $(load))"
head -c "$((B3_MIB * 1048576))" /dev/urandom >"$work/b3.bin"
cat "$work/b3.bin" >/dev/null
ms() { local s e; s=$(date +%s%N); "$@" >"$work/b3.out" 2>/dev/null; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
: >"$work/b3.nommap"; : >"$work/b3.mt"; : >"$work/b3.ours"
for _ in 1 2 3 4 5; do
  ms b3sum --no-mmap "$work/b3.bin" >>"$work/b3.nommap"; ref=$(cut -d' ' -f1 "$work/b3.out")
  ms b3sum --num-threads 8 "$work/b3.bin" >>"$work/b3.mt"
  "$BENCH" blake3 "$work/b3.bin" --runs 1 >>"$work/b3.ours"
done
line=$(tail -n 1 "$work/b3.ours")
for d in oneThreadDigest threadedDigest; do
  got=$(sed -n "s/.*\"$d\":\"\([0-9a-f]*\)\".*/\1/p" <<<"$line")
  [ "$got" = "$ref" ] || echo "MISMATCH: our $d $got, b3sum $ref"
done
gb() { awk -v b="$((B3_MIB * 1048576))" -v m="$1" 'BEGIN {printf "%.2f", b / (m * 1e6)}'; }
n1=$(median <"$work/b3.nommap"); nm=$(median <"$work/b3.mt")
o1=$(json oneThreadMs "$(cat "$work/b3.ours")" | median); om=$(json threadedMs "$(cat "$work/b3.ours")" | median)
echo "b3sum --no-mmap $n1 ms ($(gb "$n1") GB/s), b3sum --num-threads 8 $nm ms ($(gb "$nm") GB/s)"
echo "ours one thread $o1 ms ($(gb "$o1") GB/s), threaded $om ms ($(gb "$om") GB/s), $(nproc) processors"
echo "BLAKE3 ratios (throughput): one thread/b3sum --no-mmap $(ratio "$n1" "$o1") (target >= 0.9), threaded/b3sum --num-threads 8 $(ratio "$nm" "$om") (target >= 0.7)"
[ "$gate" = 1 ]
