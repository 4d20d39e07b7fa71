// Stored workflow runs on a real migrated database: one run of a
// one-activity workflow through the manager to its "completed" row, on an
// instant in-process model (target: a median under 5 ms), and
// GET /api/v1/workflows/{id}/runs for a page of 50 of the workflow's
// 100,000 runs over a real server on loopback (target: under 10 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/run_request.h"
#include "bench_app_server.h"
#include "bench_instant_model.h"
#include "bench_store.h"
#include "server/runs/event_hub.h"
#include "db/statement.h"
#include "db/workflow_queries.h"
#include "db/workflow_run_queries.h"
#include "net/http_client.h"
#include "server/workflows/workflow_manager.h"

namespace {

using namespace orvo;

constexpr int kRuns = 100'000;

// A single activity with no connections, so the figure is mostly the cost of a run as such.
const char* kDefinition = R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"go"}]})";

void BM_OneActivityRun(benchmark::State& st) {
    bench::BenchStore store;
    // The manager is asked for the workflow by this id, so its row is stored before the first run.
    if (!db::create_workflow(store.store(), "w", std::nullopt, "W", "1.0", kDefinition, std::nullopt, std::nullopt))
        std::abort();
    auto providers = std::make_shared<agent::ProviderList>(std::vector<ai::ProviderHandle>{std::make_shared<bench::InstantModel>()});
    auto manager = server::WorkflowManager::create(
        {.store = store.handle(), .hub = std::make_shared<server::EventHub>(), .providers = providers});
    for (auto _ : st) {
        auto run_id = manager->run("w", nlohmann::json::object(), "manual");
        // run() gives back an id, not a result, so the loop waits up to 10 seconds for the end
        // before it reads the row.
        if (!run_id || !manager->wait_runs_ended({*run_id}, std::chrono::seconds(10))) {
            st.SkipWithError("run did not end");
            break;
        }
        auto row = db::get_workflow_run(store.store(), *run_id);
        // Three cases stop the benchmark: the query failed, no such row exists, or the run ended
        // in some status other than "completed". The read itself is part of the measured time.
        if (!row || !*row || (*row)->status != "completed") {
            st.SkipWithError("run did not complete");
            break;
        }
    }
}
BENCHMARK(BM_OneActivityRun)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true);

// Writes the rows straight into the table, with no manager involved. One transaction holds them
// all, because a commit for each of the 100,000 inserts would make the set-up far slower.
void seed_runs(const db::Store& store) {
    auto conn = db::get_conn(store);
    if (!conn) std::abort();
    auto& c = **conn;
    if (!c.execute("BEGIN")) std::abort();
    for (int i = 0; i < kRuns; ++i) {
        // ?2 fills both times, so each run starts and ends in the same second. Starts lie one
        // second apart, from 1,700,000,000 for r0 to 1,700,099,999 for r99999, so no two runs tie
        // on time.
        if (!c.execute("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status, inputs, output, started_at, "
                       "completed_at) VALUES (?1, 'w', 'cron', 'completed', '{}', 'output text', ?2, ?2)",
                       {"r" + std::to_string(i), static_cast<std::int64_t>(1'700'000'000 + i)}))
            std::abort();
    }
    if (!c.execute("COMMIT")) std::abort();
}

void BM_RunsPage(benchmark::State& st) {
    bench::BenchStore store;
    // Benchmark calls this function again for each repetition, so every one of the five seeds a
    // store of its own before its requests are timed.
    seed_runs(store.store());
    auto state = bench::bench_app_state(store.handle());
    state.workflows() = server::WorkflowManager::create({.store = state.store(), .hub = state.hub()});
    bench::BenchServer http(state);
    bench::time_gets(st, http.url("/workflows/w/runs?limit=50"));
}
BENCHMARK(BM_RunsPage)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
