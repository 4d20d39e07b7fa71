// The plugin tool's description and schema, rebuilt for every model turn:
// 200 user plugins with 20 documented services each (a SKILL.md with front
// matter per service). With nothing changed since the last turn the files
// read before are only stamped again; the "FirstTurn" case reads them all
// (a fresh cache each time).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_dir.h"
#include "core/log.h"
#include "qapp/package/package_files.h"
#include "qapp/plugins/plugin_store.h"
#include "tools/plugin_tool/plugin_description.h"
#include "tools/plugin_tool/plugin_exec.h"
#include "tools/plugin_tool/plugin_input.h"

namespace {

namespace fs = std::filesystem;
namespace plugin = orvo::tools::plugin;

using orvo::bench::BenchDir;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Writes the whole plugin tree once, 200 manifests and executables and 4,000 SKILL.md files. The
// folder is declared before the state, so it is destroyed after the store that points into it.
struct Plugins {
    BenchDir dir;
    plugin::PluginToolState state;
    Plugins() {
        state.plugins = std::make_shared<orvo::qapp::PluginStore>(dir.path / "user", dir.path / "installed",
                                                                  dir.path / "data");
        for (int p = 0; p < 200; ++p) {
            // Counting from 1000 gives all slugs the same length, so sorting them by name keeps
            // their numeric order.
            const std::string slug = "plugin" + std::to_string(1000 + p);
            const fs::path folder = dir.path / "user" / slug;
            // The manifest is keyed by the running machine's platform, and its binaryName equals
            // the slug, the name of the script written next to it. Each plugin binds an interface
            // name of its own, such as ledger.op7.create for plugin1007.
            write(folder / "plugin.json",
                  R"({"id":"p-)" + slug + R"(","slug":")" + slug + R"(","name":")" + slug +
                      R"(","version":"1.0.0","platforms":{")" + std::string(orvo::qapp::current_platform_key()) +
                      R"(":{"binaryName":")" + slug +
                      R"(","sha256":"","signature":"","size":0,"downloadUrl":""}},"interfaceBindings":{"ledger.op)" +
                      std::to_string(p) + R"(.create":"op create"}})");
            write(folder / slug, "#!/bin/sh\necho\n");
            ::chmod((folder / slug).c_str(), 0755);
            // Service names carry the slug, as in plugin1003-service4, so no two plugins share
            // one.
            for (int s = 0; s < 20; ++s) {
                const std::string service = slug + "-service" + std::to_string(s);
                write(folder / "skills" / service / "SKILL.md",
                      "---\nname: " + service + "\ndescription: \"Service number " + std::to_string(s) +
                          " of this plugin\"\n---\n# Usage\n\nCommands of the service.\n");
            }
        }
        // Installed long before the turn (a file modified in the last
        // seconds is read again on purpose).
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
        // Has to run after the last write, because creating a file also renews its folder's
        // modification time. Folders below the root are set back along with the files.
        for (const auto& e : fs::recursive_directory_iterator(dir.path)) fs::last_write_time(e.path(), old);
    }
};

// The first caller builds the tree and the others share it. The library may call a benchmark
// function several times to settle its iteration count, and a local fixture would be written anew
// each time. Call it ahead of the timed loop.
Plugins& plugins() {
    static Plugins p;
    return p;
}

// Uses the shared state itself, so whatever it has cached carries over between iterations and
// between calls of this function.
void BM_PluginDescriptionAndSchema(benchmark::State& st) {
    orvo::core::init_logging({.dir = {}, .filter = "error", .console = false});
    auto& p = plugins();
    for (auto _ : st) {
        auto description = plugin::plugin_tool_description(p.state);
        auto schema = plugin::plugin_input_schema(plugin::list_available_plugins(p.state));
        benchmark::DoNotOptimize(description);
        benchmark::DoNotOptimize(schema);
    }
}
BENCHMARK(BM_PluginDescriptionAndSchema)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PluginDescriptionAndSchemaFirstTurn(benchmark::State& st) {
    orvo::core::init_logging({.dir = {}, .filter = "error", .console = false});
    auto& p = plugins();
    for (auto _ : st) {
        // The copy still uses the same plugin store but gets an empty view cache, so each pass
        // starts cold while the shared state's cache stays filled for the other benchmarks. Making
        // the copy and the cache is part of the measured time.
        plugin::PluginToolState state = p.state;
        state.view = plugin::make_plugin_view_cache();
        auto description = plugin::plugin_tool_description(state);
        auto schema = plugin::plugin_input_schema(plugin::list_available_plugins(state));
        benchmark::DoNotOptimize(description);
        benchmark::DoNotOptimize(schema);
    }
}
BENCHMARK(BM_PluginDescriptionAndSchemaFirstTurn)->Unit(benchmark::kMillisecond);

// The part both builds share: which plugins are offered.
void BM_AvailablePlugins(benchmark::State& st) {
    // Both cases above make this same call for the schema, so its time can be set against theirs
    // to see what the texts and files cost.
    orvo::core::init_logging({.dir = {}, .filter = "error", .console = false});
    auto& p = plugins();
    for (auto _ : st) benchmark::DoNotOptimize(plugin::list_available_plugins(p.state));
}
BENCHMARK(BM_AvailablePlugins)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
