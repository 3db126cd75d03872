#!/usr/bin/env bash
# Builds the libraries and runs every test.
#   scripts/test.sh                         normal build in build/
#   scripts/test.sh --sanitize address,undefined   sanitizer build in build-<list>/
#   scripts/test.sh --sanitize thread       ThreadSanitizer build (concurrency tests only)
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
if [ "${1:-}" = "--sanitize" ]; then
  sanitize="${2:?--sanitize needs a list, such as address,undefined}"
fi

scripts/deps.sh

jobs=$(nproc)
if [ -n "$sanitize" ]; then
  build="build-${sanitize//,/-}"
  bench=OFF
else
  build="build"
  bench=ON
fi

# In CI (CI set, as .ci/run is run) a compiler warning fails the build;
# locally warnings stay warnings.
werror=OFF
if [ -n "${CI:-}" ]; then
  werror=ON
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_SANITIZE="$sanitize" -DZV_BUILD_BENCH="$bench" -DZV_WERROR="$werror" -DZV_COMPONENTS= >/dev/null
cmake --build "$build" -j "$jobs"

ctest_args=(--test-dir "$build" --output-on-failure -j "$jobs" --timeout 600)
case "$sanitize" in
  thread) ctest_args+=(-L concurrency) ;;
esac
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
ctest "${ctest_args[@]}"

if [ -z "$sanitize" ] && [ -x scripts/check-32bit-layouts.sh ]; then
  scripts/check-32bit-layouts.sh
fi
