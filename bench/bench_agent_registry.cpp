// The `agent` tool's registry over a real migrated database holding 5,000
// agents rows (and no agent folders): the lookup of one agent by a name as a
// model writes it (another letter case, "_" for "-"), and the list action.
// Targets: a lookup median under 1 ms, a listing under 20 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_loader.h"
#include "bench_store.h"
#include "db/statement.h"
#include "server/agents/agent_registry_service.h"
#include "tools/agent_tool/agent_registry.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/tool_context.h"

namespace {

using namespace orvo;

// Times a lookup by name and a listing against one shared set of objects, built and seeded on
// first use. The lookup calls the search function directly with the service and the store, while
// the listing goes through the tool and its JSON arguments. The tool holds a slot from
// construction on, and the service is put into it after seeding, before a benchmark can use
// either. This constant sets both the number of rows and the range of names looked up, so the two
// stay in step.
constexpr int kAgents = 5'000;

void seed(const db::Store& store) {
    auto conn = db::get_conn(store);
    if (!conn) std::abort();
    auto& c = **conn;
    (void)c.execute("BEGIN");
    // One transaction spans all the inserts, which saves a commit for each of the 5,000 rows.
    for (int i = 0; i < kAgents; ++i)
        (void)c.execute(
            "INSERT INTO agents (id, name, description, agent_md, frontmatter, installed_at) VALUES (?1, ?2, ?3, ?4, "
            "'{}', ?5)",
            {"id-" + std::to_string(i), "sales-bot-" + std::to_string(i), "Sells things", "You sell.",
             static_cast<std::int64_t>(1'700'000'000 + i)});
    (void)c.execute("COMMIT");
}

// Members are initialised in the order they are declared, and later ones use earlier ones: the
// bundle needs the path, the service the store and the bundle, the tool the store and the slot.
// Moving one above what it uses would read an object not yet constructed.
struct Registry {
    bench::BenchStore store;
    std::filesystem::path empty = std::filesystem::temp_directory_path() / "orvo-bench-no-agents";
    server::AgentsBundle bundle{std::make_shared<agent::AgentLoader>(empty / "orvo", empty / "user"),
                                std::make_shared<agent::ActiveAgents>()};
    std::shared_ptr<tools::AgentRegistrySlot> slot = std::make_shared<tools::AgentRegistrySlot>();
    std::shared_ptr<server::AgentRegistryService> service =
        std::make_shared<server::AgentRegistryService>(server::AgentRegistryParts{store.handle(), bundle, nullptr});
    tools::AgentTool tool{store.handle(), nullptr, slot};
    Registry() {
        seed(store.store());
        slot->set(service);
    }
};

// The static is built on the first call and kept until exit, so the seeding happens once for both
// benchmarks and all repetitions.
Registry& registry() {
    static Registry r;
    return r;
}

void BM_RegistryLookupByName(benchmark::State& st) {
    auto& r = registry();
    int i = 0;
    for (auto _ : st) {
        // Pass 7 asks for SALES_BOT-7, which has to find the row sales-bot-7. After 4999 the
        // number returns to 0, so the name always belongs to a seeded row.
        const std::string name = "SALES_BOT-" + std::to_string(i++ % kAgents);
        auto found = tools::find_agent(*r.service, &r.store.store(), name);
        if (!found) {
            st.SkipWithError("agent not found");
            break;
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_RegistryLookupByName)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RegistryList(benchmark::State& st) {
    auto& r = registry();
    const tools::ToolContext ctx;
    for (auto _ : st) {
        // Goes through the tool's own entry point, so reading the arguments and building the
        // result count towards the time.
        auto result = r.tool.execute(ctx, nlohmann::json{{"resource", "registry"}, {"action", "list"}});
        if (result.is_error) {
            st.SkipWithError("list failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_RegistryList)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
