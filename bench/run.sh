#!/usr/bin/env bash
# Benchmarks (Release build); figures go to standard output.
set -euo pipefail
BUILD=${1:-build-release}
for b in "$BUILD"/bench/*; do [ -x "$b" ] && "$b"; done
for s in "$(dirname "$0")"/*.sh; do [ "$(basename "$s")" = run.sh ] || bash "$s" "$BUILD"; done
