// Benchmarks: the one entry point of vantle_bench; each bench_*.cpp registers its own cases.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
