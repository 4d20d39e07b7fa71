// Schedule evaluation:
// - the next occurrence of a weekday schedule (target: under 5 µs);
// - an impossible date, "0 0 0 30 2 * *", searched to the end of 2100
//   (target: under 1 ms).
//   build/bench/bench_scheduler_tick --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/schedule.h"
#include "core/time.h"

namespace {

namespace core = orvo::core;

constexpr std::int64_t kBase = 1741000000;  // 2025-03-03

void BM_NextOccurrence(benchmark::State& state) {
    const auto zone = core::TimeZone::named("Europe/Berlin").value();
    for (auto _ : state) {
        auto next = core::next_schedule_time("weekdays at 9am", kBase, zone);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_NextOccurrence)->Unit(benchmark::kMicrosecond);

void BM_ImpossibleDate(benchmark::State& state) {
    const auto zone = core::TimeZone::named("Europe/Berlin").value();
    for (auto _ : state) {
        auto next = core::next_schedule_time("0 0 0 30 2 * *", kBase, zone);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_ImpossibleDate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
