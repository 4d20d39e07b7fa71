// Schedule evaluation and the periodic passes:
// - the next occurrence of a weekday schedule (target: under 5 µs);
// - an impossible date, "0 0 0 30 2 * *", searched to the end of 2100
//   (target: under 1 ms);
// - a scheduler tick over 10,000 enabled tasks of which none is due
//   (target: under 50 ms);
// - a heartbeat pass over 1,000 entities of which none is due (target:
//   under 20 ms);
// - 1,000 tasks due at once, handed off by one tick: the time until the
//   last has started (a task whose runner only notes the time: target
//   each within 1 s of its due time) and until all 1,000 `true` shell
//   commands have ended, beside a bare loop running the same commands on
//   as many threads (`BM_ThousandShellCommandsBareLoop`).
//   build/bench/bench_scheduler_tick --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_store.h"
#include "core/process.h"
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

constexpr int kDueTasks = 1'000;
constexpr std::size_t kWorkers = 8;

// Every task due: never run, made long ago.
void make_due_tasks(orvo::bench::BenchStore& db, const char* type, const char* command) {
    for (int i = 0; i < kDueTasks; ++i) {
        const std::string name = "due-" + std::to_string(i);
        if (!orvo::db::create_cron_job(db.store(), {.name = name, .schedule = "hourly", .command = command, .task_type = type})) {
            std::abort();
        }
    }
}

void make_all_due_again(orvo::bench::BenchStore& db) {
    (void)orvo::db::execute_on(db.store(),
                               "UPDATE cron_jobs SET last_run = NULL, created_at = '2000-01-01 00:00:00'", {})
        .value();
}

std::int64_t open_runs(orvo::bench::BenchStore& db) {
    auto n = orvo::db::query_one_on(db.store(), "SELECT COUNT(*) FROM cron_history WHERE finished_at IS NULL", {},
                                    [](const orvo::db::Row& r) { return r.get_i64(0); });
    return n ? *n : -1;
}

// One tick over 1,000 due tasks whose runner notes when it starts: the
// counter "last_start_ms" is how long after the tick began the last one
// started.
void BM_ThousandDueTasksStart(benchmark::State& state) {
    orvo::bench::BenchStore db;
    make_due_tasks(db, "workflow", "wf");
    std::atomic<int> started = 0;
    std::atomic<std::int64_t> last_ns = 0;
    auto t0 = std::chrono::steady_clock::now();
    server::TaskRunners runners;
    runners.workflow = [&](const std::string&, const std::string&) -> std::expected<std::string, std::string> {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
        std::int64_t prev = last_ns.load();
        while (prev < ns.count() && !last_ns.compare_exchange_weak(prev, ns.count())) {
        }
        ++started;
        return std::string("run");
    };
    double worst_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        make_all_due_again(db);
        started = 0;
        last_ns = 0;
        auto dispatcher = std::make_shared<server::TaskDispatcher>(
            db.handle(), server::system_clock(), nullptr, runners, server::TaskDispatchOptions{.workers = kWorkers});
        server::Scheduler scheduler(db.handle(), dispatcher);
        state.ResumeTiming();
        t0 = std::chrono::steady_clock::now();
        if (!scheduler.tick()) std::abort();
        while (started < kDueTasks || open_runs(db) != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        worst_ms = std::max(worst_ms, static_cast<double>(last_ns.load()) / 1e6);
        dispatcher->stop();
    }
    state.counters["last_start_ms"] = worst_ms;
}
BENCHMARK(BM_ThousandDueTasksStart)->Unit(benchmark::kMillisecond)->UseRealTime();

// One tick over 1,000 due `true` shell commands, until all have ended and
// been recorded.
void BM_ThousandDueShellTasks(benchmark::State& state) {
    orvo::bench::BenchStore db;
    make_due_tasks(db, "bash", "true");
    for (auto _ : state) {
        state.PauseTiming();
        make_all_due_again(db);
        auto dispatcher = std::make_shared<server::TaskDispatcher>(
            db.handle(), server::system_clock(), nullptr, server::TaskRunners{},
            server::TaskDispatchOptions{.workers = kWorkers});
        server::Scheduler scheduler(db.handle(), dispatcher);
        state.ResumeTiming();
        if (!scheduler.tick()) std::abort();
        while (open_runs(db) != 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
        dispatcher->stop();
    }
}
BENCHMARK(BM_ThousandDueShellTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same 1,000 commands on as many plain threads, no
// database.
void BM_ThousandShellCommandsBareLoop(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<int> next = 0;
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < kWorkers; ++t) {
            threads.emplace_back([&] {
                while (next++ < kDueTasks) {
                    core::ProcessOptions opts;
                    opts.program = "bash";
                    opts.args = {"-c", "true"};
                    opts.env = core::allowlisted_environment();
                    if (!core::run_process(opts)) std::abort();
                }
            });
        }
        for (auto& t : threads) t.join();
    }
}
BENCHMARK(BM_ThousandShellCommandsBareLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
