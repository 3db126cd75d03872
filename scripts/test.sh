#!/usr/bin/env bash
# Builds the libraries and runs every test; the last line says whether all
# of it passed.
#   scripts/test.sh                         normal build in build/, then the 32-bit layout checks
#   scripts/test.sh --sanitize address,undefined   sanitizer build in build-<list>/
#   scripts/test.sh --sanitize thread       ThreadSanitizer build of the concurrency tests only
# ZV_JOBS sets the parallel build jobs (default: the cores this process may
# use); tests run twice as many at once.
# Each phase prints its time; with ZV_STEP_TIMES naming a file, the times are
# also appended there (.ci/run collects them so).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
if [ "${1:-}" = "--sanitize" ]; then
  sanitize="${2:?--sanitize needs a list, such as address,undefined}"
fi

if [ -n "$sanitize" ]; then
  build="build-${sanitize//,/-}"
  bench=OFF
else
  build="build"
  bench=ON
fi
jobs="${ZV_JOBS:-$(nproc)}"

# Runs a phase (named after the build directory) and prints its time.
timed() {
  local phase="$build: $1"
  shift
  local start=$SECONDS status=0
  "$@" || status=$?
  echo "time: $phase $((SECONDS - start))s"
  if [ -n "${ZV_STEP_TIMES:-}" ]; then
    echo "$phase $((SECONDS - start))s" >>"$ZV_STEP_TIMES"
  fi
  return $status
}

timed dependencies scripts/deps.sh

# In CI (CI set, as .ci/run is run) a compiler warning fails the build;
# locally warnings stay warnings.
werror=OFF
if [ -n "${CI:-}" ]; then
  werror=ON
fi

# Many tests wait on other processes and threads: twice as many test
# processes as jobs keep the cores busy.
ctest_args=(--test-dir "$build" --output-on-failure -j "$((jobs * 2))" --timeout 600)
# A ThreadSanitizer build has only the concurrency tests (see zv_add_test)
# and builds only what they need.
targets=()
case "$sanitize" in
  thread)
    targets=(--target zv_concurrency_tests)
    ctest_args+=(-L concurrency)
    ;;
esac

build_all() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZV_SANITIZE="$sanitize" -DZV_BUILD_BENCH="$bench" -DZV_WERROR="$werror" -DZV_COMPONENTS= >/dev/null &&
    cmake --build "$build" -j "$jobs" "${targets[@]}"
}
if ! timed build build_all; then
  echo "test.sh FAILED ($build): the build failed"
  exit 1
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
ctest_log="$build/ctest-summary.log"
run_tests() { ctest "${ctest_args[@]}" | tee "$ctest_log"; }
problems=()
timed tests run_tests || problems+=("tests")
summary=$(grep -E '^[0-9]+% tests passed' "$ctest_log" || echo "ctest did not finish")

# The 32-bit layout checks, quiet unless one fails.
layouts=""
if [ -z "$sanitize" ] && [ -x scripts/check-32bit-layouts.sh ]; then
  if scripts/check-32bit-layouts.sh --quiet; then
    layouts="; 32-bit layouts ok"
  else
    problems+=("32-bit layouts")
  fi
fi

if [ ${#problems[@]} -eq 0 ]; then
  echo "test.sh PASSED ($build): $summary$layouts"
  exit 0
fi
echo "test.sh FAILED ($build): ${problems[*]} (see above); $summary"
exit 1
