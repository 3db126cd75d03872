#!/usr/bin/env bash
# Builds everything in release mode and runs the benchmark suites, each
# printing its ratios against its peer. Arguments go to every benchmark
# program (for example --benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF -DZV_COMPONENTS= >/dev/null
cmake --build build-release -j "$(nproc)"

for bench in build-release/bench/*/zv_bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
