// A bridge GET (/api/v1/apps/{id}/api/echo) to a running echo sidecar over
// a real loopback server, 8 requests in flight (targets: median under 2 ms,
// 2,000 requests/s). Each request opens its own connection to the sidecar.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "bench_app_server.h"
#include "db/agent_queries.h"
#include "server/apps/app_lifecycle.h"
#include "server/apps/sidecar_channel.h"

namespace {

namespace fs = std::filesystem;

#ifdef ORVO_TEST_SIDECAR
// Sets up an app folder, its database row, a started sidecar and a server, then times GETs that
// pass through the server to the sidecar. Setup follows the dependencies: files, rows, state, app
// lifecycle, and the server last; a failed database or start step aborts. The benchmark threads
// share this one fixture, each with a client of its own. Without the ORVO_TEST_SIDECAR macro none
// of this is compiled and no benchmark is registered.
struct Fixture {
    fs::path home;
    std::shared_ptr<orvo::db::Store> store;
    orvo::server::test::TestAppState state;
    // Optional, so that it can be created after the state is complete and ended before the app is
    // stopped.
    std::optional<orvo::bench::BenchServer> server;
    Fixture() {
        orvo::server::apps::use_sidecar_module(ORVO_SIDECAR_MODULE);
        char tmpl[] = "/tmp/orvo-bench-bridge-XXXXXX";
        home = ::mkdtemp(tmpl);
        const fs::path app = home / "app";
        fs::create_directories(app / "ui");
        std::ofstream(app / "manifest.json") << R"({"id":"bench","name":"Bench","version":"1.0.0","type":"app"})";
        fs::copy_file(ORVO_TEST_SIDECAR, app / "binary");
        auto opened = orvo::db::open_store((home / "orvo.db").string());
        if (!opened) std::abort();
        store = *opened;
        // The agent row comes first, because the next call attaches the app's ui folder to that
        // id.
        if (!orvo::db::create_agent(*store, "bench", std::nullopt, "bench", "", "", "{}", std::nullopt, std::nullopt))
            std::abort();
        if (!orvo::db::set_agent_app_info(*store, "bench", (app / "ui").string(), std::nullopt, std::nullopt))
            std::abort();
        // This has to come before the lifecycle is made, which takes the hub from the state.
        state = orvo::bench::bench_app_state(store);
        state.apps() = std::make_shared<orvo::server::apps::AppRegistry>();
        state.app_lifecycle() = std::make_shared<orvo::server::apps::AppLifecycle>(orvo::server::apps::AppLifecycleParts{
            .registry = state.apps(), .store = store, .hub = state.hub(), .data_dir = home / "data"});
        if (!state.app_lifecycle()->start_app("bench", app)) std::abort();
        // The router is built from the state here, so the registry and lifecycle must already be
        // in it.
        server.emplace(state);
    }
    ~Fixture() {
        // The server goes first, so no request can reach the bridge while the sidecar is being
        // stopped.
        server.reset();
        state.app_lifecycle()->stop_all_apps();
        std::error_code ec;
        fs::remove_all(home, ec);
    }
};

Fixture& fixture() {
    // The eight threads may arrive together; initialisation of a local static lets one build the
    // fixture while the others wait.
    static Fixture f;
    return f;
}

void BM_AppBridgeGet(benchmark::State& st) {
    auto& f = fixture();
    orvo::net::HttpClient http;
    const auto url = f.server->url("/apps/bench/api/echo");
    for (auto _ : st) {
        auto r = http.get(url);
        if (!r || r->status != 200) {
            st.SkipWithError("bridge call failed");
            break;
        }
        benchmark::DoNotOptimize(r->body);
    }
    // Each thread reports its own count and the library adds them up for the request rate.
    st.SetItemsProcessed(st.iterations());
}
// The threads spend much of their time waiting on sockets, so the rate is taken from wall-clock
// time, not CPU time.
BENCHMARK(BM_AppBridgeGet)->Threads(8)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
#endif

}  // namespace

BENCHMARK_MAIN();
