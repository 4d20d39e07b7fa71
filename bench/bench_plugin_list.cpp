// GET /api/v1/plugins over a real server on loopback, a real migrated
// database and 100 real plugin folders (each with a full manifest: sign-in,
// events, settings and a setup), half of them registered with stored keys.
// Target: a median under 50 ms per listing (measured: about 15 ms, 11 ms of
// it the catalogue, on a loaded 15-core machine).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_app_server.h"
#include "bench_store.h"
#include "db/plugin_queries.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_store.h"
#include "server/plugins/plugin_catalog.h"

namespace {

using namespace orvo;

// Times the listing of generated plugin folders in two ways, by calling the catalogue directly and
// by fetching it over HTTP, so comparing the figures shows what the request path adds. Both
// benchmarks share one fixture, built at first use and before either timed loop, which owns the
// database, the temporary folder tree and the plugin store over it. The constant below sets both
// how many folders are written and how many entries the catalogue must return.
constexpr int kPlugins = 100;

// The slug is inserted unescaped as id, slug and part of the name, so it must hold no quotes or
// backslashes. The platform key is asked for at run time, so the single platforms entry follows
// the host.
std::string manifest(const std::string& slug) {
    return R"({"id":")" + slug + R"(","slug":")" + slug + R"(","name":"Plugin )" + slug +
           R"(","version":"1.2.0","description":"A plugin of the listing benchmark","author":"Bench",)"
           R"("platforms":{")" + std::string(qapp::current_platform_key()) +
           R"(":{"binaryName":"run","sha256":"","signature":"","size":0,"downloadUrl":""}},)"
           R"("auth":{"type":"oauth","env":{"CLIENT_ID":"c","API_KEY":""},)"
           R"("commands":{"login":"auth login","status":"auth status"},"label":"Account",)"
           R"("description":"Sign in","profileDirEnv":"PROFILE"},)"
           R"("events":[{"name":"message","description":"A message","command":"watch message","multiplexed":true},)"
           R"({"name":"alert","description":"An alert","command":"watch alert"}],)"
           R"("capabilities":{"routes":[{"path":"echo","method":"POST","command":"route echo"}],)"
           R"("configSchema":[{"key":"API_URL","label":"Address","description":"Where","fieldType":"url","required":true},)"
           R"({"key":"API_TOKEN","label":"Token","description":"Token","fieldType":"password","secret":true}]},)"
           R"("setup":{"title":"Set up","description":"Two steps","steps":[)"
           R"({"kind":"form","title":"Name","description":"","fields":[{"key":"name","label":"Name"}]},)"
           R"({"kind":"generate","title":"Key","description":"","command":"gen","args":["--name={{name}}"],)"
           R"("outputFormat":"text","buttonLabel":"Go"}]}})";
}

struct Fixture {
    Fixture() {
        const std::filesystem::path& home = dir;
        const auto user = home / "user" / "plugins";
        const auto installed = home / "orvo" / "plugins";
        std::filesystem::create_directories(installed);
        for (int i = 0; i < kPlugins; ++i) {
            // Counting from 1000 gives slugs of equal length, plugin-1000 to plugin-1099, so
            // sorting by name matches the numeric order.
            const std::string slug = "plugin-" + std::to_string(1000 + i);
            const auto folder = user / slug;
            std::filesystem::create_directories(folder);
            std::ofstream(folder / "plugin.json") << manifest(slug);
            std::ofstream(folder / "run") << "#!/bin/sh\n";
            std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
            // Even numbers 0 to 98 are registered, which leaves 50 plugins known only by their
            // folders. A failed write aborts, because a half-filled registry would make the
            // workload smaller than intended.
            if (i % 2 == 0) {
                if (!db::upsert_installed_plugin(store.store(), slug, slug, "1.2.0", "Bench", "", "", "unverified") ||
                    !db::upsert_plugin_setting(store.store(), slug, "API_KEY", "k", true)) {
                    std::abort();
                }
            }
        }
        plugins = std::make_shared<qapp::PluginStore>(user, installed, home);
    }

    bench::BenchStore store;
    // Members are initialised in declaration order, so this folder exists before the constructor
    // body fills it. mkdtemp replaces the X characters in place and therefore needs a writable
    // string.
    std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-bench-plugins-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        return std::filesystem::path(tmpl);
    }();
    std::shared_ptr<qapp::PluginStore> plugins;

    ~Fixture() {
        std::error_code ec;
        // This overload reports failure through ec; an exception leaving a destructor would end
        // the program.
        std::filesystem::remove_all(dir, ec);
    }
};

// Removed at exit with its folders.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The catalogue alone (folder scan, manifests, registry and settings).
void BM_PluginCatalog(benchmark::State& st) {
    auto& f = fixture();
    for (auto _ : st) {
        auto entries = server::list_plugin_entries(*f.plugins, f.store.store());
        // Unregistered folders count too, so 100 entries are expected, not 50. SkipWithError only
        // marks the run as failed, and the break is what leaves the loop.
        if (entries.size() != kPlugins) {
            st.SkipWithError("catalogue incomplete");
            break;
        }
    }
}
// Fixed at 20 listings in each of 5 repetitions, 100 in total, which lets the library report a
// median across repetitions.
BENCHMARK(BM_PluginCatalog)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

void BM_PluginList(benchmark::State& st) {
    auto& f = fixture();
    auto state = bench::bench_app_state(f.store.handle());
    // The store is put in place before the server is built over this state. Locals are destroyed
    // in reverse order, so the server goes before the state.
    state.plugin_store() = f.plugins;
    bench::BenchServer http(state);
    bench::time_gets(st, http.url("/plugins"));
}
BENCHMARK(BM_PluginList)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
