// The agent folders reloaded as the folder watcher does it: 500 agents (250
// user folders with their ids already written, 250 installed packages two
// levels deep), each with AGENT.md and its front matter, agent.json,
// manifest.json and, for every fifth, theme.css; then the diff against the
// map being replaced. Target: a reload with its diff in under 250 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "agent/definitions/agent_changes.h"
#include "agent/definitions/agent_loader.h"
#include "core/log.h"

namespace fs = std::filesystem;
namespace agent = orvo::agent;

namespace {

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// About `bytes` of prose: a paragraph repeated, cut at a random point.
std::string prose(std::mt19937& rng, std::size_t bytes) {
    static const std::string paragraph =
        "You keep the user's calendar, answer routine email and draft the weekly report. ";
    std::string out;
    while (out.size() < bytes) out += paragraph;
    out.resize(bytes - rng() % (paragraph.size() / 2));
    return out;
}

void write_agent(std::mt19937& rng, const fs::path& folder, const std::string& name, int i) {
    write(folder / "AGENT.md", "---\nname: " + name + "\ndescription: " + prose(rng, 80) + "\n---\n# " + name +
                                   "\n\n" + prose(rng, 2000 + rng() % 4000) + "\n");
    write(folder / "agent.json",
          R"({"inputs":[{"key":"city","label":"City"}],"workflows":{"daily":{"trigger":{"type":"schedule","cron":"0 9 * * *"}}},"skills":["@acme/skills/notes"]})");
    write(folder / "manifest.json", R"({"id":"agent-)" + std::to_string(i) + R"(","name":")" + name +
                                        R"(","version":"1.0.)" + std::to_string(i) + R"(","type":"agent"})");
    if (i % 5 == 0) write(folder / "theme.css", ":root{--accent:#" + std::to_string(100000 + i) + "}\n");
}

struct Folders {
    fs::path root;
    Folders() {
        char tmpl[] = "/tmp/orvo-bench-agents-XXXXXX";
        root = ::mkdtemp(tmpl);
        std::mt19937 rng(7);
        for (int i = 0; i < 250; ++i) write_agent(rng, root / "user" / ("u" + std::to_string(i)), "User " + std::to_string(i), i);
        for (int i = 250; i < 500; ++i)
            write_agent(rng, root / "orvo" / ("vendor" + std::to_string(i % 10)) / ("pack" + std::to_string(i)),
                        "Installed " + std::to_string(i), i);
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_ReloadWithDiff(benchmark::State& state) {
    orvo::core::init_logging({.dir = {}, .filter = "warn", .console = false});
    Folders folders;
    agent::AgentLoader loader(folders.root / "orvo", folders.root / "user");
    loader.set_builtin(agent::builtin_agents());
    loader.load_agents_from_filesystem();
    std::size_t count = 0, changes = 0;
    for (auto _ : state) {
        count = loader.reload([&](const agent::AgentMap& before, const agent::AgentMap& after) {
            changes = agent::diff_agent_maps(before, after).size();
        });
        benchmark::DoNotOptimize(changes);
    }
    state.counters["agents"] = static_cast<double>(count);
    state.counters["changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_ReloadWithDiff)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
