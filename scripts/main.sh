#!/usr/bin/env bash
# The main job: builds everything in release mode, quietly (the build's own
# lines go to build-release/build.log), then runs `zvledger demo` in a fresh
# temporary directory, which is kept and named at the end. Arguments go to
# the demo (for example --orders 5000). JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
mkdir -p build-release
log=build-release/build.log
echo "building in release mode (the build's output goes to $log) ..."
if ! { cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF -DZV_COMPONENTS= &&
       cmake --build build-release -j "${JOBS:-$(nproc)}"; } >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "the build failed; its whole output is in $log" >&2
  exit 1
fi

cat <<'EOF'

What this shows:
  zvledger keeps an order table as the engine keeps one: every change in a shared Ts log, indexes in memory, Kelq queries, the security manager deciding who may do what.
  Four processes add orders at once and one is killed with SIGKILL; a restart finds every order a writer acknowledged, once and unchanged.
  Users with different rights query it (notes shown, masked, or nothing at all), then a compaction folds the log into a snapshot and a reopen finds it all again.

EOF

dir=$(mktemp -d "${TMPDIR:-/tmp}/zvledger-demo.XXXXXX")
status=0
build-release/examples/ledger/zvledger demo "$dir/demo" "$@" || status=$?
echo
echo "the demo's files are in $dir/demo"
exit "$status"
