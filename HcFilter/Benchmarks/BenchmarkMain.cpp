// One binary for every benchmark of the filters.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
