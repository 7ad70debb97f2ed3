#!/usr/bin/env bash
# Benchmarks (Release build); figures go to standard output.
set -euo pipefail
BUILD=${1:-build-release}
# Executables only: the folder also holds CMakeFiles/, which -x alone would try to run.
for b in "$BUILD"/bench/*; do if [ -f "$b" ] && [ -x "$b" ]; then "$b"; fi; done
for s in "$(dirname "$0")"/*.sh; do [ "$(basename "$s")" = run.sh ] || bash "$s" "$BUILD"; done
