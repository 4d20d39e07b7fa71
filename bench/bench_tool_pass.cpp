// The tool pass at its usual load: one model answer with 50 calls of a tool
// that does nothing, through the gates, the repetition guards, the
// dispatch under tool permits and the stored tool messages on a real
// migrated database file, then the closing text answer. Each run uses a
// new session so the history does not grow.
//
// Target: median under 2 ms per call (items per second above 500).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "ai/provider.h"
#include "bench_store.h"
#include "core/runtime.h"
#include "tools/registry.h"

namespace {

using namespace orvo;
using nlohmann::json;

constexpr int k_calls = 50;

class NoopTool final : public tools::Tool {
public:
    std::string_view name() const override { return "noop"; }
    std::string description() const override { return "Does nothing."; }
    json input_schema() const override { return json{{"type", "object"}}; }
    tools::ToolResult execute(const tools::ToolContext&, json) const override { return tools::tool_result_ok("done"); }
};

// Answers every other request with the 50 calls, the others with text.
class BatchProvider final : public ai::Provider {
public:
    std::string id() const override { return "bench"; }
    std::string name() const override { return "bench"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    ai::StreamResult stream(const ai::ChatRequest&) override {
        std::vector<ai::StreamEvent> events;
        if (n_.fetch_add(1) % 2 == 0) {
            for (int i = 0; i < k_calls; ++i) {
                events.push_back(ai::StreamEvent::tool(
                    ai::ToolCall{"call_" + std::to_string(i), "noop", json{{"i", i}}, std::nullopt}));
            }
            events.push_back(ai::StreamEvent::done("tool_calls"));
        } else {
            events.push_back(ai::StreamEvent::text_delta("done"));
            events.push_back(ai::StreamEvent::done("end_turn"));
        }
        auto [tx, rx] = ai::make_stream_channel();
        core::spawn([tx = std::move(tx), events = std::move(events)]() mutable {
            for (auto& e : events) {
                if (!tx.send(std::move(e))) return;
            }
        });
        return std::move(rx);
    }

private:
    std::atomic<int> n_{0};
};

void BM_ToolPass(benchmark::State& state) {
    static bench::BenchStore store;
    agent::RunnerServices services;
    services.sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(store.handle()));
    services.store = store.handle();
    services.tool_registry = tools::ToolRegistry::create();
    services.tool_registry->register_tool(std::make_shared<NoopTool>());
    services.providers->replace({std::make_shared<BatchProvider>()});
    agent::Runner runner(services);
    int n = 0;
    for (auto _ : state) {
        agent::RunRequest r;
        r.session_key = "bench-" + std::to_string(n++);
        r.prompt = "run the batch";
        auto rx = runner.run(std::move(r));
        if (!rx) std::abort();
        int results = 0;
        while (auto e = rx->recv()) {
            if (std::holds_alternative<agent::ToolResult>(*e)) ++results;
            if (agent::is_done(*e)) break;
        }
        if (results != k_calls) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * k_calls);
}
BENCHMARK(BM_ToolPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
