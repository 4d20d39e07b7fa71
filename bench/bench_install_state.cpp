// The install state of one marketplace listing: 200 products (skills,
// agents and plugins, half of them installed, some with an update waiting)
// marked against 2,000 installed folders under user/ and orvo/ of a real
// data folder and the update rows of a real migrated database. One
// iteration is what a listing answer does: the snapshot taken once, then
// every product annotated. Uncached reads every folder per listing, as
// each listing did before the folders were kept; Cached keeps them between
// listings, as the server does, with nothing changed in between.
// Target: under 5 ms per listing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench_dir.h"
#include "bench_store.h"
#include "db/artifact_queries.h"
#include "server/marketplace/install_state.h"
#include "server/marketplace/install_state_cache.h"

namespace {

using namespace orvo;
namespace fs = std::filesystem;

constexpr int kFolders = 2000;
constexpr int kProducts = 200;

const char* type_of(int i) { return i % 3 == 0 ? "agent" : i % 3 == 1 ? "skill" : "plugin"; }

struct Fixture {
    bench::BenchStore store;
    bench::BenchDir data;
    nlohmann::json products = nlohmann::json::array();

    Fixture() {
        // Folders spread over the two roots and the three kinds; agents hold
        // their AGENT.md one version folder down, as installs leave them.
        for (int i = 0; i < kFolders; ++i) {
            const std::string slug = "item-" + std::to_string(i);
            const fs::path root = data.path / (i % 2 == 0 ? "user" : "orvo");
            const std::string type = type_of(i);
            const fs::path folder = root / (type + "s") / slug;
            if (type == "agent") {
                fs::create_directories(folder / "1.0.0");
                std::ofstream(folder / "1.0.0" / "AGENT.md") << "---\nname: " << slug << "\n---\n";
            } else {
                fs::create_directories(folder);
                std::ofstream(folder / (type == "skill" ? "SKILL.md" : "plugin.json")) << "x";
            }
        }
        // Every other product is installed; every tenth installed one has a
        // newer version waiting.
        for (int i = 0; i < kProducts; ++i) {
            const int n = i % 2 == 0 ? i * 7 % kFolders : kFolders + i;
            const std::string slug = "item-" + std::to_string(n);
            const std::string type = i % 2 == 0 ? type_of(n) : type_of(i);
            const std::string id = "p" + std::to_string(i);
            products.push_back({{"id", id}, {"slug", slug}, {"type", type}, {"name", slug}, {"version", "1.1.0"}});
            if (i % 20 == 0) {
                if (!db::record_artifact_local_version(store.store(), id, type, "1.0.0") ||
                    !db::record_artifact_update_found(store.store(), id, type, "1.1.0", slug))
                    std::abort();
            }
        }
        // Folders changed in the last moment are not trusted by the cache;
        // let the new ones age past that, as installed folders have.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void annotate_listings(benchmark::State& state, server::InstallStateCache* cache) {
    Fixture& fixture = ::fixture();
    std::size_t installed = 0;
    for (auto _ : state) {
        auto listing = fixture.products;
        const auto local = server::collect_local_install_state(&fixture.store.store(), fixture.data.path, cache);
        for (auto& product : listing) server::annotate_install_state(product, local);
        installed = 0;
        for (const auto& product : listing) installed += product.contains("installed") ? 1 : 0;
        benchmark::DoNotOptimize(listing);
    }
    state.counters["installed"] = static_cast<double>(installed);
}

void BM_AnnotateListingUncached(benchmark::State& state) { annotate_listings(state, nullptr); }
BENCHMARK(BM_AnnotateListingUncached)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_AnnotateListingCached(benchmark::State& state) {
    server::InstallStateCache cache;
    annotate_listings(state, &cache);
    state.counters["folders_read"] = static_cast<double>(cache.folders_read());
}
BENCHMARK(BM_AnnotateListingCached)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
