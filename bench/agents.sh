#!/usr/bin/env bash
# Coding agents benchmark: reading 1 GB of claude-layout JSON lines (5 % carry usage; short and full replies) against the pipeline a Linux
# user would run (grep -F '"usage"' | jq -c .message.usage) and against grep -cF alone (the floor); measuring a
# 200,000-file folder against du -s --apparent-size, warm; a second cached scan of 10,000 transcripts.
# Peers run as black boxes. Alternating runs, median of RUNS (default 3).
#   bench/agents.sh [BUILD] [--runs N]
# BASE=/path/to/an/older/quindle-agents-read times that one too, alternating with ours (before/after figures).
set -euo pipefail
BUILD=build-release
RUNS=3
source "$(dirname "$0")/lib/common.sh"
bench_args "runs" "$@"
TOOL="$BUILD/bin/quindle-agents-tool"
READ="$BUILD/bin/quindle-agents-read"
for t in "$TOOL" "$READ"; do
  [ -x "$t" ] || { echo "agents bench: $t is missing (build with -DQUINDLE_BENCH=ON)" >&2; exit 1; }
done
WORK=$(mktemp -d /tmp/quindle-agents-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# Output goes to a file: GNU grep stops at the first match when its output is /dev/null.
ms() { local s e; s=$(date +%s%N); "$@" >"$WORK/out" 2>/dev/null; e=$(date +%s%N); echo $(((e - s) / 1000000)); }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

# Two fixtures of 1 GB, 5 % of the lines marked: replies of a few bytes (the pipeline is then mostly grep), and
# replies of REPLY bytes (default 6000, the size of a reply with tool calls), where jq has a reply's text to parse.
pipeline() { grep -F '"usage"' "$WORK/big.jsonl" | jq -c .message.usage; }
floor() { grep -cF '"usage"' "$WORK/big.jsonl"; }
# cpu CMD...: user+sys ms of one run (children included).
cpu() { /usr/bin/time -f '%U %S' -o "$WORK/cpu" bash -c "$*" >"$WORK/out" 2>/dev/null; awk '{printf "%d", ($1 + $2) * 1000}' "$WORK/cpu"; }
for reply in 4 "${REPLY:-6000}"; do
  "$TOOL" jsonl "$WORK/big.jsonl" 1000 "$reply"
  cat "$WORK/big.jsonl" >/dev/null
  ours=(); peer=(); base=(); ocpu=(); pcpu=(); fcpu=(); before=()
  for _ in $(seq "$RUNS"); do
    ours+=("$(ms "$READ" "$WORK/big.jsonl")")
    [ -z "${BASE:-}" ] || before+=("$(ms "$BASE" "$WORK/big.jsonl")")
    peer+=("$(ms pipeline)")
    base+=("$(ms floor)")
    ocpu+=("$(cpu "$READ" "$WORK/big.jsonl")")
    pcpu+=("$(cpu "grep -F '\"usage\"' '$WORK/big.jsonl' | jq -c .message.usage")")
    fcpu+=("$(cpu "grep -cF '\"usage\"' '$WORK/big.jsonl'")")
  done
  o=$(printf '%s\n' "${ours[@]}" | median); p=$(printf '%s\n' "${peer[@]}" | median); f=$(printf '%s\n' "${base[@]}" | median)
  oc=$(printf '%s\n' "${ocpu[@]}" | median); pc=$(printf '%s\n' "${pcpu[@]}" | median); fc=$(printf '%s\n' "${fcpu[@]}" | median)
  echo "agents bench: 1 GB read, replies of $reply bytes: ours ${ours[*]} ms (median $o), grep|jq ${peer[*]} ms (median $p), grep -c ${base[*]} ms (median $f)"
  echo "agents bench: grep|jq / ours = $(awk "BEGIN {printf \"%.2f\", $p / $o}"), ours / grep -c = $(awk "BEGIN {printf \"%.2f\", $o / $f}"); user+sys ms: ours $oc, grep|jq $pc, grep -c $fc"
  [ -z "${BASE:-}" ] || echo "agents bench: the older read (BASE) ${before[*]} ms (median $(printf '%s\n' "${before[@]}" | median)) against ours $o"
  echo "agents bench: load $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "agents bench: peak memory of the read: $(rss "$READ" "$WORK/big.jsonl") KB; $("$READ" "$WORK/big.jsonl")"
done
# One line of 20 MB read whole.
{ printf '{"pad":"'; head -c 20000000 /dev/zero | tr '\0' p; printf '","message":{"usage":{"output_tokens":1}}}\n'; } >"$WORK/long.jsonl"
echo "agents bench: a 20 MB line: $("$READ" "$WORK/long.jsonl"), peak memory $(rss "$READ" "$WORK/long.jsonl") KB"
rm -f "$WORK/big.jsonl" "$WORK/long.jsonl"

"$TOOL" tree "$WORK/tree" 200000
du -s --apparent-size "$WORK/tree" >/dev/null; "$TOOL" measure "$WORK/tree" >/dev/null
ours=(); peer=()
for _ in $(seq "$RUNS"); do
  ours+=("$(ms "$TOOL" measure "$WORK/tree")")
  peer+=("$(ms du -s --apparent-size "$WORK/tree")")
done
o=$(printf '%s\n' "${ours[@]}" | median); p=$(printf '%s\n' "${peer[@]}" | median)
echo "agents bench: measure 200,000 files warm: ours ${ours[*]} ms (median $o), du ${peer[*]} ms (median $p), ours / du = $(awk "BEGIN {printf \"%.2f\", $o / $p}")"
echo "agents bench: $("$TOOL" measure "$WORK/tree") against du -sb $(du -sb "$WORK/tree" | cut -f1) (du counts folders too)"
rm -rf "$WORK/tree"

echo "agents bench: cached scan: $("$TOOL" cache "$WORK/home" 10000)"
