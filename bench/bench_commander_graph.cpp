// The commander canvas of 200 active agents with 5 workflow bindings each
// (target: under 20 ms), read from a real migrated database: every agent
// emits one event and subscribes to the next agent's, so the derived edges
// are checked for all of them. The reference row reads the same agents and
// bindings with the queries alone, without building the graph.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "bench_store.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "server/commander/commander_graph.h"

namespace {

// Times the building of a commander graph against a plain read of the rows beneath it. Both
// benchmarks share one fixture, filled on first use with database rows and a matching in-memory
// set of active agents, and fetch it before their loops, so neither timing includes the set-up. A
// failed insert aborts the process, since figures from a half-filled store would mean nothing.
constexpr int kAgents = 200;
constexpr int kBindings = 5;

// Holds each agent twice under one id, as a database row and as an entry in active.
struct Canvas {
    orvo::bench::BenchStore db;
    std::shared_ptr<orvo::agent::ActiveAgents> active = std::make_shared<orvo::agent::ActiveAgents>();
    Canvas() {
        for (int i = 0; i < kAgents; ++i) {
            const std::string id = "id-" + std::to_string(i);
            const std::string name = "Agent " + std::to_string(i);
            if (!orvo::db::create_agent(db.store(), id, std::nullopt, name, "bench agent", "", "", std::nullopt,
                                        std::nullopt))
                std::abort();
            (*active->agents.write())[id] =
                orvo::agent::ActiveAgent{id, name, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
            for (int b = 0; b < kBindings; ++b) {
                const std::string wf = "wf-" + std::to_string(b);
                const bool emits = b == 0;
                const bool listens = b == 1;
                const std::string type = listens ? "event" : "manual";
                // Agent i listens to its successor and the modulo closes the ring: agent 0 waits
                // for agent-1.done, agent 199 for agent-0.done. The prefix has the form of the
                // name "Agent 1" in lower case with a hyphen, not of the id id-1.
                const std::string config = listens ? "agent-" + std::to_string((i + 1) % kAgents) + ".done" : "";
                const std::string emit = "done";
                // The emit field of the row is a view into this local string, which therefore has
                // to outlive the upsert.
                orvo::db::AgentWorkflowBinding row{id,           wf,           type,
                                                   config,       std::nullopt, std::nullopt,
                                                   emits ? std::optional<std::string_view>(emit) : std::nullopt,
                                                   std::nullopt, std::nullopt};
                if (!orvo::db::upsert_agent_workflow(db.store(), row)) std::abort();
            }
        }
    }
};

Canvas& canvas() {
    static Canvas c;
    return c;
}

void BM_CommanderGraph(benchmark::State& state) {
    auto& c = canvas();
    orvo::server::CommanderParts parts{c.db.handle(), c.active};
    std::size_t edges = 0;
    for (auto _ : state) {
        auto g = orvo::server::commander_graph(parts);
        if (!g) state.SkipWithError("graph failed");
        edges = g->edges.size();
        benchmark::DoNotOptimize(g);
    }
    state.counters["edges"] = static_cast<double>(edges);
}

void BM_ReadAgentsAndBindings(benchmark::State& state) {
    auto& c = canvas();
    for (auto _ : state) {
        std::size_t n = 0;
        for (int i = 0; i < kAgents; ++i) {
            const std::string id = "id-" + std::to_string(i);
            auto row = orvo::db::get_agent(c.db.store(), id);
            auto bindings = orvo::db::list_agent_workflows(c.db.store(), id);
            // The conditional takes the whole && chain as its test, so an agent that is missing or
            // whose reads fail adds 0; with everything present n ends at 200 * 5 = 1,000.
            n += row && *row && bindings ? bindings->size() : 0;
        }
        benchmark::DoNotOptimize(n);
    }
}

}  // namespace

BENCHMARK(BM_ReadAgentsAndBindings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommanderGraph)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
