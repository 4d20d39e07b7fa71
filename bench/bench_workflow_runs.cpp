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

#include "agent/approval_wait.h"
#include "agent/run_request.h"
#include "ai/provider.h"
#include "bench_store.h"
#include "db/statement.h"
#include "db/workflow_queries.h"
#include "db/workflow_run_queries.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "server/app_state.h"
#include "server/router.h"
#include "server/router_parts.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"
#include "server/socket/socket_presence.h"
#include "server/workflows/workflow_manager.h"

namespace {

using namespace orvo;

constexpr int kRuns = 100'000;

// Answers every call at once with one short text.
class InstantModel final : public ai::Provider {
public:
    std::string id() const override { return "instant"; }
    std::string name() const override { return "instant"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest&) override {
        auto [tx, rx] = ai::make_stream_channel();
        tx.send(ai::StreamEvent::text_delta("done"));
        tx.send(ai::StreamEvent::usage_event(ai::TokenUsage{10, 2, 0, 0, 0}));
        tx.send(ai::StreamEvent::done("end_turn"));
        return std::move(rx);
    }
};

const char* kDefinition = R"({"version":"1","id":"w","name":"W","activities":[{"id":"a","intent":"go"}]})";

void BM_OneActivityRun(benchmark::State& st) {
    bench::BenchStore store;
    if (!db::create_workflow(store.store(), "w", std::nullopt, "W", "1.0", kDefinition, std::nullopt, std::nullopt))
        std::abort();
    auto providers = std::make_shared<agent::ProviderList>(std::vector<ai::ProviderHandle>{std::make_shared<InstantModel>()});
    auto manager = server::WorkflowManager::create(
        {.store = store.handle(), .hub = std::make_shared<server::EventHub>(), .providers = providers});
    for (auto _ : st) {
        auto run_id = manager->run("w", nlohmann::json::object(), "manual");
        if (!run_id || !manager->wait_runs_ended({*run_id}, std::chrono::seconds(10))) {
            st.SkipWithError("run did not end");
            break;
        }
        auto row = db::get_workflow_run(store.store(), *run_id);
        if (!row || !*row || (*row)->status != "completed") {
            st.SkipWithError("run did not complete");
            break;
        }
    }
}
BENCHMARK(BM_OneActivityRun)->Unit(benchmark::kMillisecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true);

void seed_runs(const db::Store& store) {
    auto conn = db::get_conn(store);
    if (!conn) std::abort();
    auto& c = **conn;
    if (!c.execute("BEGIN")) std::abort();
    for (int i = 0; i < kRuns; ++i) {
        if (!c.execute("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status, inputs, output, started_at, "
                       "completed_at) VALUES (?1, 'w', 'cron', 'completed', '{}', 'output text', ?2, ?2)",
                       {"r" + std::to_string(i), static_cast<std::int64_t>(1'700'000'000 + i)}))
            std::abort();
    }
    if (!c.execute("COMMIT")) std::abort();
}

void BM_RunsPage(benchmark::State& st) {
    bench::BenchStore store;
    seed_runs(store.store());
    server::AppState state;
    state.config.Auth.AccessSecret = "bench-workflow-runs-secret-0123456789abcdef";
    state.config.App.Domain = "localhost";
    state.store = store.handle();
    state.hub = std::make_shared<server::EventHub>();
    state.run_registry = server::RunRegistry::create();
    state.pending_approvals = agent::PendingApprovals::create();
    state.pending_answers = std::make_shared<server::ApprovalTable>();
    state.presence = std::make_shared<server::PresenceTable>();
    state.workflows = server::WorkflowManager::create({.store = state.store, .hub = state.hub});
    net::ServerOptions opts;
    opts.host = "127.0.0.1";
    opts.port = 0;
    net::HttpServer http(server::build_router_with(state, server::default_router_parts(state)), opts);
    if (!http.start()) std::abort();
    const std::string url = "http://127.0.0.1:" + std::to_string(http.port()) + "/api/v1/workflows/w/runs?limit=50";
    net::HttpClient client;
    for (auto _ : st) {
        auto r = client.get(url);
        if (!r || r->status != 200) {
            st.SkipWithError("listing failed");
            break;
        }
        benchmark::DoNotOptimize(r->body.size());
    }
    http.stop(std::chrono::seconds(2));
}
BENCHMARK(BM_RunsPage)->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
