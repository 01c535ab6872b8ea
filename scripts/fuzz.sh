#!/usr/bin/env bash
# Builds the fuzz targets (the fuzz preset: clang 19, libFuzzer, address and undefined-behaviour
# sanitizers) and runs each for a bounded time from its seeds (tests/fuzz/corpus/<name>/), its
# regression inputs (tests/fuzz/regressions/<name>/) and its dictionary (tests/fuzz/<name>.dict).
# Fails when any target reports a crash, a leak, a sanitizer report, a time-out or a failed check.
#
#   FUZZ_SECONDS   seconds per target (default 50)
#   FUZZ_JOBS      targets run at once (default: the number of processors)
#   FUZZ_TARGETS   names to run (default: every target the build lists)
#
# Inputs a run adds are kept in build/fuzz/runs/<name>/corpus/ and reused by the next run; an
# input that failed is written to build/fuzz/runs/<name>/ (crash-*, leak-*, timeout-*).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-50}
jobs=${FUZZ_JOBS:-$(nproc)}

cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"

# Reports name files and lines; a leak anywhere fails the run.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-19/bin/llvm-symbolizer}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

programs=build/fuzz/tests/fuzz
runs=build/fuzz/runs
read -r -a targets <<< "${FUZZ_TARGETS:-$(tr '\n' ' ' < "$programs/targets.txt")}"

run_target() {
  local name=$1
  local dir=$runs/$name
  mkdir -p "$dir/corpus"
  local args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -print_final_stats=1
              -artifact_prefix="$dir/")
  [ -f "tests/fuzz/$name.dict" ] && args+=(-dict="tests/fuzz/$name.dict")
  local corpora=("$dir/corpus" "tests/fuzz/corpus/$name")
  [ -d "tests/fuzz/regressions/$name" ] && corpora+=("tests/fuzz/regressions/$name")
  # The first folder takes the inputs the run finds; the tree's folders are only read.
  "$programs/fuzz_$name" "${args[@]}" "${corpora[@]}" > "$dir/log" 2>&1
}

declare -A names=()  # process id -> target
failed=()
wait_one() {
  local pid status=0
  wait -n -p pid || status=$?
  local name=${names[$pid]}
  unset "names[$pid]"
  if [ "$status" -eq 0 ]; then
    echo "FUZZ $name: $(awk '/^stat::number_of_executed_units/ {print $2}' "$runs/$name/log") inputs, no fault"
  else
    echo "FUZZ $name: FAILED with status $status (log $runs/$name/log)"
    grep -E -A1 'FUZZ CHECK FAILED|==ERROR|runtime error|^SUMMARY|Test unit written' "$runs/$name/log" |
      grep -v '^ *#' | head -20 || true
    failed+=("$name")
  fi
}

for name in "${targets[@]}"; do
  while [ "${#names[@]}" -ge "$jobs" ]; do wait_one; done
  run_target "$name" &
  names[$!]=$name
done
while [ "${#names[@]}" -gt 0 ]; do wait_one; done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "FUZZ FAILED: ${failed[*]}"
  exit 1
fi
echo "FUZZ PASSED: ${#targets[@]} targets, ${seconds} s each"
