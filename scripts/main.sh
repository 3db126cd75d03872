#!/usr/bin/env bash
# Builds everything in release mode and runs the main job: `zvts demo` in a
# fresh temporary directory, which allocates the transaction cache, writes
# from several processes at once and prints what it did. The directory is
# kept and named at the end so that its files can be inspected
# (`zvts info DIR/<file>`).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF -DZV_COMPONENTS= >/dev/null
cmake --build build-release -j "$(nproc)"

dir=$(mktemp -d "${TMPDIR:-/tmp}/zvts-demo.XXXXXX")
build-release/tools/zvts/zvts demo "$dir" "$@"
echo "demo files are in $dir"
