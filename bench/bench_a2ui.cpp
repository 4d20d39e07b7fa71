// A data write to a live surface of 200 components, with its row write in a
// real database and its broadcast to one subscribed client.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_dir.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "server/a2ui/a2ui_manager.h"
#include "server/a2ui/a2ui_messages.h"
#include "server/runs/event_hub.h"

namespace {

using nlohmann::json;
namespace a2ui = orvo::server::a2ui;

// Times a data update on a surface that is built beforehand, so opening the database and adding
// the components stay outside the measured loop. The manager works on the same store as the seeded
// agent row and on the same hub as the subscribed client. The surface id returned by the creation
// call ties the component update and the timed writes together.
void BM_UpdateDataOn200Components(benchmark::State& state) {
    orvo::bench::BenchDir dir;
    auto store = orvo::db::open_store((dir.path / "orvo.db").string());
    if (!store) {
        state.SkipWithError("no database");
        return;
    }
    (void)orvo::db::execute_on(**store,
                               "INSERT INTO agents (id, kind, name, description, agent_md, frontmatter) "
                               "VALUES ('crm', 'user', 'crm', '', '', '{}')",
                               {});
    auto hub = std::make_shared<orvo::server::EventHub>(1024);
    auto client = hub->subscribe();
    a2ui::A2uiSurfaceManager manager(hub, *store);
    auto id = manager.create_surface("crm", "dashboard", "panel", std::string(a2ui::kBasicCatalogId), nullptr);
    std::vector<json> components;
    for (int i = 0; i < 200; ++i)
        components.push_back({{"id", "c" + std::to_string(i)}, {"component", "button"}, {"label", "Item"}});
    (void)manager.update_components(*id, std::move(components));
    int n = 0;
    for (auto _ : state) {
        // The value rises by one each pass, so no write repeats the one before it: the first sends
        // 1 to /count, the second 2.
        auto r = manager.update_data(*id, "/count", ++n);
        benchmark::DoNotOptimize(r);
        // The receive is part of the measured time. With a zero timeout it does not wait for a
        // message that has yet to arrive.
        benchmark::DoNotOptimize(client.recv_for(std::chrono::milliseconds(0)));
    }
}
BENCHMARK(BM_UpdateDataOn200Components)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
