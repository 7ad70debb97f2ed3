#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build over its seed corpus for a bounded time and prints, per target, the runs
# and the crashes found. New corpus entries and crash files go under the build folder, never into the repository.
# Usage: run.sh BUILD_DIR [SECONDS] [TARGET...]; exits non-zero when any target found a crash.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR [SECONDS] [TARGET...]}" && pwd)"
seconds="${2:-120}"
shift $(( $# >= 2 ? 2 : $# ))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/fuzz/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets under $build/fuzz" >&2; exit 1; }

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}:allocator_may_return_null=1"
# Readable stacks when a symbolizer is installed (any LLVM's reads clang's output).
for s in /usr/bin/llvm-symbolizer-19 /usr/bin/llvm-symbolizer; do
  [ -x "$s" ] && { export ASAN_SYMBOLIZER_PATH="$s"; break; }
done
export UBSAN_OPTIONS="suppressions=$here/ubsan.supp:halt_on_error=1:print_stacktrace=1"
# Each target at most this many at once (the machine is shared).
jobs="${FUZZ_JOBS:-2}"

run_one() {
  local t="$1" out="$build/fuzz/run/$1"
  rm -rf "$out/crashes"
  mkdir -p "$out/corpus" "$out/crashes"
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/crashes/" "$out/corpus" "$here/corpus/$t" >"$out/log" 2>&1
  local rc=$? runs crashes
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log" | tail -1)
  crashes=$(find "$out/crashes" -type f | wc -l)
  printf '%-22s runs %-10s crashes %s%s\n' "$t" "${runs:-?}" "$crashes" \
    "$([ "$crashes" -gt 0 ] || [ $rc -ne 0 ] && echo "  (see $out/log)")"
  [ "$crashes" -eq 0 ] && [ $rc -eq 0 ]
}

status=0
pids=()
for t in "${targets[@]}"; do
  run_one "$t" > "$build/fuzz/run-$t.line" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then wait "${pids[0]}" || status=1; pids=("${pids[@]:1}"); fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in "${targets[@]}"; do cat "$build/fuzz/run-$t.line"; rm -f "$build/fuzz/run-$t.line"; done
exit $status
