#!/usr/bin/env bash
# Fuzzes every parser: builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz), then runs each for the given time from a copy of its
# seed corpus in fuzz/corpus/<target>/, inside a private network namespace.
# Usage: ./fuzz.sh [seconds per target, default 60]
# Prints one line per target and exits non-zero when any target found a crash, a leak or a hang;
# the input that showed it lands in build-fuzz/fuzz-runs/crashes/<target>/.
set -euo pipefail
cd "$(dirname "$0")"
seconds=${1:-60}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "Usage: ./fuzz.sh [seconds]" >&2; exit 2; }

scripts/install-deps.sh fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELOX_FUZZ=ON -DVELOX_BUILD_TESTS=OFF -DVELOX_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --target velox_fuzzers

runs=build-fuzz/fuzz-runs
rm -rf "$runs"
mkdir -p "$runs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

failed=0
for seeds in fuzz/corpus/*/; do
  target=$(basename "$seeds")
  binary=build-fuzz/fuzz/$target
  [ -x "$binary" ] || { echo "$target: no such target in build-fuzz/fuzz"; failed=1; continue; }
  # The run works on a copy: what it learns stays out of the repository.
  mkdir -p "$runs/corpus/$target" "$runs/crashes/$target"
  cp -r "$seeds". "$runs/corpus/$target/"
  log=$runs/$target.log
  status=0
  scripts/netns-run.sh "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$runs/crashes/$target/" "$runs/corpus/$target" \
    >"$log" 2>&1 || status=$?
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1 |
        awk '{print $2 " edges, " $4 " features"}')
  found=$(find "$runs/crashes/$target" -type f | head -1)
  line="$target: ${units:-?} runs, ${speed:-?}/s, coverage ${cov:-?}"
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    failed=1
    echo "$line, FAILED (exit $status) ${found:-no input saved}; log $log"
  else
    echo "$line, ok"
  fi
done
exit "$failed"
