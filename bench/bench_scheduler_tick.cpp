// Schedule evaluation and the periodic passes:
// - the next occurrence of a weekday schedule (target: under 5 µs);
// - an impossible date, "0 0 0 30 2 * *", searched to the end of 2100
//   (target: under 1 ms);
// - a scheduler tick over 10,000 enabled tasks of which none is due
//   (target: under 50 ms);
// - a heartbeat pass over 1,000 entities of which none is due (target:
//   under 20 ms).
//   build/bench/bench_scheduler_tick --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bench_store.h"
#include "core/schedule.h"
#include "core/time.h"
#include "db/cron_queries.h"
#include "db/query_calls.h"
#include "server/scheduler/clock.h"
#include "server/scheduler/heartbeat.h"
#include "server/scheduler/scheduler.h"
#include "server/scheduler/task_dispatch.h"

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

namespace server = orvo::server;

// Tasks that ran a moment ago: none is due at the tick.
void BM_TickNoneDue(benchmark::State& state) {
    orvo::bench::BenchStore db;
    const char* schedules[] = {"every 15 minutes", "0 9 * * 1-5", "hourly", "0 0 0 30 2 * *", "weekdays at 9am"};
    for (int i = 0; i < 10'000; ++i) {
        const std::string name = "job-" + std::to_string(i);
        if (!orvo::db::create_cron_job(db.store(), {.name = name, .schedule = schedules[i % 5], .command = "true"})) {
            std::abort();
        }
    }
    (void)orvo::db::execute_on(db.store(), "UPDATE cron_jobs SET last_run = datetime('now')", {}).value();
    auto dispatcher = std::make_shared<server::TaskDispatcher>(db.handle(), server::system_clock(), nullptr,
                                                               server::TaskRunners{});
    server::Scheduler scheduler(db.handle(), dispatcher);
    for (auto _ : state) {
        auto r = scheduler.tick();
        benchmark::DoNotOptimize(r);
    }
    dispatcher->stop();
}
BENCHMARK(BM_TickNoneDue)->Unit(benchmark::kMillisecond);

// Entities that fired a moment ago (the first pass fires them all).
void BM_HeartbeatPassNoneDue(benchmark::State& state) {
    orvo::bench::BenchStore db;
    (void)orvo::db::execute_on(db.store(), "DELETE FROM entity_config", {}).value();
    for (int i = 0; i < 1'000; ++i) {
        (void)orvo::db::execute_on(db.store(),
                                   "INSERT INTO entity_config (entity_type, entity_id, heartbeat_enabled, "
                                   "heartbeat_content) VALUES ('agent', ?1, 1, 'Look around.')",
                                   {"agent-" + std::to_string(i)})
            .value();
    }
    server::HeartbeatDeps deps{db.handle(), server::system_clock(), [](server::HeartbeatRun) {}, {}};
    server::Heartbeat heartbeat(std::move(deps));
    heartbeat.tick();
    for (auto _ : state) {
        auto r = heartbeat.tick();
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_HeartbeatPassNoneDue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
