#!/usr/bin/env bash
# The benchmark table: builds the benchmarks in Release, runs them pinned to one core (medians of
# repetitions), then times scipy.signal's sosfilt and lfilter (Debian python3-scipy) on the same
# shapes in the same run and prints every figure with its ratios to the run's calibrations (one
# section's carried chain, one floating-point scope) and to scipy. Measure on a quiet machine.
#   HC_BENCH_BUILD_DIR    build folder (default: build-release)
#   HC_BENCH_CPU          core to pin to (default: 2)
#   HC_BENCH_REPETITIONS  repetitions of each benchmark (default: 5)
#   HC_BENCH_MIN_TIME     seconds each repetition runs at least (default: 0.05)
#   HC_BENCH_FILTER       benchmarks to run, a regular expression (default: all)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh python3-scipy
build="${HC_BENCH_BUILD_DIR:-build-release}"
cpu="${HC_BENCH_CPU:-2}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target hc_filter_benchmarks
json="$build/benchmark-table.json"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
taskset -c "$cpu" "$build/HcFilter/hc_filter_benchmarks" --benchmark_filter="${HC_BENCH_FILTER:-.}" \
  --benchmark_repetitions="${HC_BENCH_REPETITIONS:-5}" --benchmark_min_time="${HC_BENCH_MIN_TIME:-0.05}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json >/dev/null
# Debian's interpreter, which has the scipy just installed.
taskset -c "$cpu" /usr/bin/python3 scripts/bench_table.py "$json"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
