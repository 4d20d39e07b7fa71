// The plan of one reconciliation run: 1,000 exposed agents against 1,000
// registrations in the personal Kinn (half of them stale, a quarter under
// another name, the rest another bot's), giving the removals, the
// registrations and the stabilised pairs (the target is under 50 ms).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "comm/kinn/agent_reconcile.h"
#include "comm/kinn/kinn_keys.h"

namespace comm = orvo::comm;

namespace {

constexpr const char* kBot = "0f0e0d0c-0b0a-4908-8706-050403020100";

std::vector<comm::ExposedAgent> exposed_agents() {
    std::vector<comm::ExposedAgent> out;
    for (int i = 0; i < 1000; ++i) {
        std::string name = "Agent " + std::to_string(i);
        out.push_back({"a" + std::to_string(i), name, comm::join_slugs(kBot, name), "does " + std::to_string(i)});
    }
    return out;
}

std::vector<comm::KinnAgentInfo> registrations() {
    std::vector<comm::KinnAgentInfo> out;
    for (int i = 0; i < 1000; ++i) {
        comm::KinnAgentInfo e{.id = "r" + std::to_string(i), .kinn_id = "K", .bot_id = kBot};
        if (i % 4 == 0) {
            e.slug = comm::join_slugs(kBot, "Old " + std::to_string(i));
        } else if (i % 4 == 1) {
            e.slug = comm::join_slugs(kBot, "Agent " + std::to_string(i));
            e.name = "Renamed " + std::to_string(i);
        } else if (i % 4 == 2) {
            e.slug = comm::join_slugs(kBot, "Agent " + std::to_string(i));
            e.name = "Agent " + std::to_string(i);
        } else {
            e.slug = "bot_other_" + std::to_string(i);
            e.bot_id = "another-bot";
        }
        out.push_back(std::move(e));
    }
    return out;
}

void BM_ReconcilePlan(benchmark::State& state) {
    const auto exposed = exposed_agents();
    const auto listed = registrations();
    for (auto _ : state) {
        auto plan = comm::plan_reconcile(listed, exposed, kBot);
        auto pairs = comm::plan_stabilised(listed, exposed, kBot);
        benchmark::DoNotOptimize(plan);
        benchmark::DoNotOptimize(pairs);
    }
}
BENCHMARK(BM_ReconcilePlan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
