// The run loop's wrapper around one tool call (tool permit, time-out, the
// execution path on a pooled thread) around a tool that does nothing. The
// target is a median under 50 µs per call:
//   build/bench/bench_tool_call --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tool_calls/tool_call.h"
#include "core/semaphore.h"
#include "tools/registry.h"

namespace {

namespace tools = orvo::tools;

class NoOpTool : public tools::Tool {
public:
    std::string_view name() const override { return "noop"; }
    std::string description() const override { return "does nothing"; }
    nlohmann::json input_schema() const override { return {{"type", "object"}}; }
    tools::ToolResult execute(const tools::ToolContext&, nlohmann::json) const override {
        return tools::tool_result_ok("");
    }
};

void BM_ToolCallWrapper(benchmark::State& state) {
    auto registry = tools::ToolRegistry::create();
    registry->register_tool(std::make_shared<NoOpTool>());
    orvo::core::Semaphore permits(8);
    tools::ToolContext ctx;
    for (auto _ : state) {
        auto r = orvo::agent::run_tool_call(registry, permits, "noop", nlohmann::json::object(), ctx);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ToolCallWrapper)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
