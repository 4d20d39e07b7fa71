#include <benchmark/benchmark.h>

#include "core/channel.h"

static void BM_Placeholder(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(1);
}
BENCHMARK(BM_Placeholder);
BENCHMARK_MAIN();
