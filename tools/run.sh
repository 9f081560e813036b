#!/usr/bin/env bash
# The main job: until the plug-in bundles exist, run the benchmarks of what is built.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
for b in build/linux-release/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.05
done
