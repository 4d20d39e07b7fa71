// tools/call through the MCP bridge to a local echo server over stdio, 8
// calls in flight (one per thread). Targets: 20,000 calls/s and a median
// under 1 ms per call:
//   build/bench/bench_mcp_stdio --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/bridge.h"
#include "mcp/client.h"

namespace {

namespace mcp = orvo::mcp;

// Eight benchmark threads call one echo tool through a single bridge, and a second benchmark turns
// their pooled latencies into a median. Thread 0 connects the bridge before the timed loop; each
// thread then collects its own times and merges them under mu. The second benchmark must stay
// registered after the first, since it reads what the first left here and then drops the bridge.
struct Shared {
    std::shared_ptr<mcp::McpBridge> bridge;
    std::mutex mu;
    std::vector<double> latencies_us;
};

Shared& shared() {
    static Shared s;
    return s;
}

void BM_McpStdioCall(benchmark::State& state) {
    auto& s = shared();
    // Only one thread does the setup. The library holds all threads at the start of the timed loop
    // until each has arrived, so the others do not call the bridge before it is in place.
    if (state.thread_index() == 0) {
        s.bridge = std::make_shared<mcp::McpBridge>(std::make_shared<mcp::McpClient>(nullptr), nullptr);
        std::string cfg = std::string(R"({"args":["normal"],"command":")") + ORVO_FAKE_MCP_STDIO + R"("})";
        auto r = s.bridge->connect("bench", "echo", "", cfg, std::nullopt);
        if (!r) state.SkipWithError(r.error().to_string().c_str());
        std::lock_guard lk(s.mu);
        // The library may run the function several times to find an iteration count, and again for
        // repetitions. Clearing here leaves the samples of the latest run only.
        s.latencies_us.clear();
    }
    const nlohmann::json args = {{"message", "ping"}};
    // Private to the thread, so recording a time takes no lock inside the loop.
    std::vector<double> mine;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        auto r = s.bridge->call_tool("bench", "echo", args);
        auto t1 = std::chrono::steady_clock::now();
        if (!r) {
            state.SkipWithError(r.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(r->text);
        mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    state.SetItemsProcessed(state.iterations());
    {
        std::lock_guard lk(s.mu);
        s.latencies_us.insert(s.latencies_us.end(), mine.begin(), mine.end());
    }
}

void report_median(benchmark::State& state) {
    auto& s = shared();
    std::lock_guard lk(s.mu);
    // With no samples there is no median, and the counter is left out.
    if (s.latencies_us.empty()) return;
    // The upper median for an even count: with four samples it is index 2, the third smallest.
    // nth_element places just that one without sorting the rest.
    auto mid = s.latencies_us.begin() + static_cast<std::ptrdiff_t>(s.latencies_us.size() / 2);
    std::nth_element(s.latencies_us.begin(), mid, s.latencies_us.end());
    state.counters["median_us"] = *mid;
}

void BM_McpStdioMedian(benchmark::State& state) {
    // The body is empty, but the loop must still run for the library to count the benchmark as
    // done.
    for (auto _ : state) {
    }
    report_median(state);
    // Releases the shared bridge here instead of leaving it to static destruction at exit.
    shared().bridge.reset();
}

BENCHMARK(BM_McpStdioCall)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_McpStdioMedian)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
