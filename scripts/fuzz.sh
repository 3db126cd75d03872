#!/usr/bin/env bash
# Builds every libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, runs each for SECONDS (default 60) and merges
# the inputs that add coverage into the target's corpus (fuzz/corpus beside
# its sources).
#   scripts/fuzz.sh [SECONDS]
# The targets run side by side; each gets FUZZ_WORKERS parallel jobs (default:
# the cores divided among the targets, at least 1). FUZZ_TARGETS="a b" runs
# only the named targets. A crash, leak or sanitizer report is kept in
# build-fuzz/artifacts/<target>/ and makes the script exit 1.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
case "$seconds" in
  '' | *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac

scripts/deps.sh
build=build-fuzz

# Every target is an add_executable(NAME_fuzzer ...) in a fuzz/CMakeLists.txt;
# its corpus is the directory beside that file named corpus-WORD, WORD the
# last word of NAME (zvtrans_snapshot_fuzzer: corpus-snapshot), when there is
# one, else corpus: two targets of one directory keep their corpora apart.
declare -A corpus_of
while IFS= read -r list; do
  dir="$(dirname "$list")"
  for name in $(sed -n 's/^add_executable(\([A-Za-z0-9_]*_fuzzer\)\([ )].*\)\{0,1\}$/\1/p' "$list"); do
    word="${name%_fuzzer}"
    word="${word##*_}"
    if [ -d "$dir/corpus-$word" ]; then
      corpus_of[$name]="$dir/corpus-$word"
    else
      corpus_of[$name]="$dir/corpus"
    fi
  done
done < <(git ls-files '*fuzz/CMakeLists.txt')

targets="${FUZZ_TARGETS:-${!corpus_of[*]}}"
count=$(wc -w <<<"$targets")
[ "$count" -gt 0 ] || { echo "no fuzz targets" >&2; exit 1; }
workers="${FUZZ_WORKERS:-$(( $(nproc) / count ))}"
[ "$workers" -ge 1 ] || workers=1

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_FUZZ=ON -DZV_SANITIZE=address,undefined -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF \
  -DZV_COMPONENTS= >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target: its jobs write new inputs to a scratch directory (the corpus
# is read, never written, while they run), then a merge copies into the
# corpus only the inputs that reach new coverage.
run_target() {
  local name="$1" binary corpus scratch artifacts logs
  binary="$(find "$build" -type f -name "$name" -perm -u+x | head -n 1)"
  [ -n "$binary" ] || { echo "$name: not built" >&2; return 1; }
  corpus="${corpus_of[$name]}"
  scratch="$build/scratch/$name"
  artifacts="$build/artifacts/$name/"
  logs="$build/logs/$name"
  rm -rf "$scratch" "$logs"
  mkdir -p "$corpus" "$scratch" "$artifacts" "$logs"
  (cd "$logs" && "$OLDPWD/$binary" -max_total_time="$seconds" -jobs="$workers" -workers="$workers" \
      -print_final_stats=1 -artifact_prefix="$OLDPWD/$artifacts" \
      "$OLDPWD/$scratch" "$OLDPWD/$corpus" >/dev/null 2>&1) || true
  "$binary" -merge=1 "$corpus" "$scratch" >"$logs/merge.log" 2>&1 || true
}

pids=()
for name in $targets; do
  run_target "$name" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

# One line per target: executions over all jobs, coverage of the last job,
# corpus size, findings.
status=0
printf '%-28s %14s %8s %8s %8s\n' target executions edges corpus findings
for name in $targets; do
  logs="$build/logs/$name"
  runs=$(cat "$logs"/fuzz-*.log 2>/dev/null | sed -n 's/^stat::number_of_executed_units: *//p' |
         awk '{ s += $1 } END { print s + 0 }')
  edges=$(cat "$logs"/fuzz-*.log 2>/dev/null | sed -n 's/.* cov: \([0-9]*\) .*/\1/p' | sort -n | tail -n 1)
  files=$(find "${corpus_of[$name]}" -type f | wc -l)
  findings=$(find "$build/artifacts/$name" -type f | wc -l)
  printf '%-28s %14s %8s %8s %8s\n' "$name" "$runs" "${edges:-0}" "$files" "$findings"
  if [ "$findings" -gt 0 ]; then status=1; fi
done
[ "$status" -eq 0 ] || echo "findings are in $build/artifacts/" >&2
exit "$status"
