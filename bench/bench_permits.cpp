// Model-call permits and parallel sub-agents:
// - an uncontended acquire and release of a model-call permit (target: a
//   median under 1 µs);
// - a batch of parallel sub-agents on an in-process provider that answers
//   at once, 1 worker (the reference) and 10 workers (target: under 5 ms
//   more per worker than the single one).
//   build/bench/bench_permits --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "agent/concurrency/concurrency_controller.h"
#include "agent/orchestration/orchestrator.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "ai/provider.h"
#include "bench_instant_model.h"
#include "core/runtime.h"
#include "db/store.h"

namespace {

namespace agent = orvo::agent;
namespace ai = orvo::ai;
namespace core = orvo::core;

void BM_UncontendedPermit(benchmark::State& state) {
    agent::concurrency::ConcurrencyController controller(0);
    const auto none = core::CancellationToken::none();
    for (auto _ : state) {
        auto permit = controller.acquire_llm_permit(none);
        benchmark::DoNotOptimize(permit);
    }
}
BENCHMARK(BM_UncontendedPermit)->Unit(benchmark::kNanosecond);

void BM_ParallelBatch(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvo-bench-permits-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto store = orvo::db::open_store((dir / "orvo.db").string());
    if (!store) {
        state.SkipWithError("no store");
        return;
    }
    agent::RunnerServices services;
    services.sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(*store));
    services.store = *store;
    services.data_dir = dir / "data";
    services.providers->replace({std::make_shared<orvo::bench::InstantModel>()});
    auto runner = std::make_shared<agent::Runner>(services);
    auto orchestrator = std::make_shared<agent::orchestration::Orchestrator>(runner, *store);
    const auto workers = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        std::vector<orvo::tools::SubagentSpawnRequest> requests(workers);
        for (auto& r : requests) {
            r.prompt = "look something up";
            r.description = "lookup";
            r.parent_session_key = "agent:bench:web";
        }
        auto result = orchestrator->spawn_parallel(std::move(requests), nullptr);
        if (!result || !result->success) state.SkipWithError("batch failed");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ParallelBatch)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
