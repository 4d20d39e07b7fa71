// The skills loader over 1,000 skills: 500 installed (nested two deep, some
// with scripts, references and a decoy examples/SKILL.md), 200 in 20
// plugins (2 switched off, 1 not ready), 50 in 5 user plugins, 200 user
// skills (20 switched off, 20 overriding installed names, 10 for another
// platform) and 50 learned. Targets: warm load <= 50 ms; cold load
// <= 250 ms and >= 2.5x faster than on one thread; verification with
// nothing changed <= 300 ms; change to visible <= 1.5 s; discover <= 5 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "tools/skill_tool/skill_tool.h"
#include "tools/skills/loader.h"
#include "tools/skills/plugin_view.h"
#include "tools/skills/scan.h"
#include "tools/skills/watcher.h"
#include "tools/tool_context.h"

namespace fs = std::filesystem;
namespace tools = orvo::tools;

namespace {

// Makes the missing parent directories first, as an output stream doesn't create them. The stream
// is a temporary, so the file is closed when the call returns.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Adds whole words until the text holds at least the wanted bytes, so it runs over by up to 8 (the
// longest word plus its space is 9) and ends in a space. The modulus must stay equal to the number
// of words in the table.
std::string words(std::mt19937& rng, std::size_t bytes) {
    static const char* vocab[] = {"email", "report", "calendar", "invoice", "deploy", "chart",  "search",
                                  "notes", "travel", "budget",   "slides",  "review", "weather", "music"};
    std::string out;
    while (out.size() < bytes) out += std::string(vocab[rng() % 14]) + " ";
    return out;
}

// Takes its lengths and words from the caller's generator, so one more draw here changes the text
// of each skill written after it. The extra text lands inside the front matter and must be whole
// lines ending in a newline. Descriptions are asked for at 100 to 999 bytes and bodies at 2000 to
// 11999.
std::string skill_text(std::mt19937& rng, const std::string& name, const std::string& extra) {
    std::string fm = "---\nname: " + name + "\ndescription: " + words(rng, 100 + rng() % 900) + "\n";
    fm += "triggers: [" + words(rng, 10) + "]\ntags: [a, b]\n";
    if (rng() % 3 == 0) fm += "requires:\n  - name: skill-0001\n    version: \">=1.0.0, <2.0.0\"\n";
    fm += "metadata:\n  nested:\n    k: 1\n  secrets:\n    - key: API_KEY\n      required: false\n";
    fm += extra + "---\n" + words(rng, 2000 + rng() % 10000) + "\n";
    return fm;
}

// Answers the loader's plugin questions from fixed slugs and the tree under the home directory,
// with no real plugin registry behind it.
class FakePlugins final : public tools::SkillPluginView {
public:
    explicit FakePlugins(fs::path home) : home_(std::move(home)) {}
    fs::path plugins_dir() const override { return home_ / "orvo/plugins"; }
    fs::path user_plugins_dir() const override { return home_ / "user/plugins"; }
    bool plugin_is_ready(std::string_view slug) const override { return slug != "plugin-02"; }
    // An empty result means that no setting is recorded for the slug, which differs from an
    // explicit false.
    std::optional<bool> plugin_enabled(std::string_view slug) const override {
        if (slug == "plugin-00" || slug == "plugin-01") return false;
        return std::nullopt;
    }
    // Ignores the version asked for: a directory counts as the plugin when it holds bin/tool,
    // which the tree builder writes for each plugin.
    std::optional<fs::path> find_plugin_version_in_dir(const fs::path& dir, std::string_view name,
                                                       std::string_view) const override {
        std::error_code ec;
        if (fs::exists(dir / std::string(name) / "bin" / "tool", ec)) return dir / std::string(name);
        return std::nullopt;
    }
    std::optional<std::string> find_plugin_in_dir(const fs::path&, std::string_view) const override {
        return std::nullopt;
    }

private:
    fs::path home_;
};

// Writes the whole skill tree into a fresh temporary directory and removes it again when
// destroyed.
struct Home {
    fs::path root;
    std::shared_ptr<FakePlugins> plugins;
    Home() {
        std::string name = (fs::temp_directory_path() / "orvo-bench-skills-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, so the name holds the real path
        // only after the call.
        root = ::mkdtemp(name.data()) ? fs::path(name) : fs::path();
        plugins = std::make_shared<FakePlugins>(root);
        // A fixed seed gives the same names, sizes and texts on each run, so that timings can be
        // compared.
        std::mt19937 rng(42);
        char buf[32];
        for (int i = 0; i < 500; ++i) {
            std::snprintf(buf, sizeof buf, "skill-%04d", i);
            // Twenty skills fall to each of the 25 vendor directories; number 27, for example,
            // goes to vendor-2/skill-0027.
            fs::path dir = root / "orvo/skills" / ("vendor-" + std::to_string(i % 25)) / buf;
            write(dir / "SKILL.md", skill_text(rng, buf, ""));
            // Picks 150 of the 500. The number of scripts varies from 3 to 10: skill 12 gets 3 +
            // 12 % 8 = 7.
            if (i % 10 < 3) {
                for (int f = 0; f < 3 + i % 8; ++f) write(dir / "scripts" / ("s" + std::to_string(f) + ".sh"), "echo");
                write(dir / "references" / "r.md", "ref");
                // The decoy has valid front matter and a name of its own, so a loader that wrongly
                // took it in would show it under that name.
                write(dir / "examples" / "SKILL.md", skill_text(rng, "decoy-" + std::string(buf), ""));
            }
        }
        auto plugin_root = [&](const fs::path& base, int count, const std::string& prefix) {
            for (int p = 0; p < count; ++p) {
                std::snprintf(buf, sizeof buf, "%s-%02d", prefix.c_str(), p);
                fs::path dir = base / buf;
                write(dir / "plugin.json", "{}");
                write(dir / "bin" / "tool", "#!/bin/sh");
                for (int s = 0; s < 10; ++s) {
                    std::string n = std::string(buf) + "-s" + std::to_string(s);
                    write(dir / "skills" / n / "SKILL.md", skill_text(rng, n, ""));
                }
            }
        };
        // The two prefixes keep the slugs apart: uplugin-00 doesn't match the plugin-00 that is
        // switched off.
        plugin_root(root / "orvo/plugins", 20, "plugin");
        plugin_root(root / "user/plugins", 5, "uplugin");
        for (int i = 0; i < 200; ++i) {
            // The numbers split into ranges that don't overlap: 0-19 reuse installed names, 20-29
            // name another platform, 30-49 are disabled by their file name, and the other 150 are
            // plain.
            std::string n = i < 20 ? (std::snprintf(buf, sizeof buf, "skill-%04d", i), std::string(buf))
                                   : "user-" + std::to_string(i);
            std::string extra = (i >= 20 && i < 30) ? "platform: [windows]\n" : "";
            const char* file = (i >= 30 && i < 50) ? "SKILL.md.disabled" : "SKILL.md";
            // The directory is named by number and not by skill, so u5 overrides skill-0005 only
            // through the name in its front matter.
            write(root / "user/skills" / ("u" + std::to_string(i)) / file, skill_text(rng, n, extra));
        }
        // The same ten names recur under each of the five agents.
        for (int a = 0; a < 5; ++a)
            for (int s = 0; s < 10; ++s) {
                std::string n = "learned-" + std::to_string(s);
                write(root / "learned/skills" / ("agent-" + std::to_string(a)) / n / "SKILL.md", skill_text(rng, n, ""));
            }
    }
    ~Home() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }
    // Returns a new loader over the shared tree, with its directories and plugins set but nothing
    // loaded; the caller must call load or reload.
    std::shared_ptr<tools::SkillLoader> loader() const {
        auto l = tools::SkillLoader::create(root / "orvo/skills", root / "user/skills");
        l->set_learned_dir(root / "learned/skills");
        l->set_plugins(plugins);
        return l;
    }
};

// Built on the first call and then shared by the benchmarks, so each must leave the tree as it
// found it.
const Home& home() {
    static Home h;
    return h;
}

// The static initializer sets up logging once, however often the benchmark functions are entered.
void quiet() {
    static bool done = [] {
        orvo::core::LogOptions o;
        o.filter = "error";
        orvo::core::init_logging(o);
        return true;
    }();
    (void)done;
}

void BM_ColdLoad(benchmark::State& state) {
    quiet();
    tools::set_skill_scan_workers(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // A fresh loader in each iteration, so no skills held by an earlier one are reused.
        auto l = home().loader();
        l->reload();
        benchmark::DoNotOptimize(l->count());
        // Guards against a fast but wrong load: the three names stand for a nested decoy, a
        // switched-off plugin and one that isn't ready.
        if (l->get("decoy-skill-0000", std::nullopt) || l->get("plugin-00-s0", std::nullopt) ||
            l->get("plugin-02-s0", std::nullopt))
            state.SkipWithError("a skill that must not load was loaded");
    }
    // The worker count outlives this function, so it is put back before other benchmarks run.
    tools::set_skill_scan_workers(0);
}
// Wall time is what counts here, since the CPU time of the calling thread would miss work done on
// scan workers.
BENCHMARK(BM_ColdLoad)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarmLoad(benchmark::State& state) {
    quiet();
    // This loader is dropped at once; what makes the loads below warm has to outlive it.
    home().loader()->reload();
    for (auto _ : state) {
        auto l = home().loader();
        l->load();
        benchmark::DoNotOptimize(l->count());
    }
}
BENCHMARK(BM_WarmLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifyUnchanged(benchmark::State& state) {
    quiet();
    auto l = home().loader();
    l->reload();
    for (auto _ : state) l->verify_manifest();
}
BENCHMARK(BM_VerifyUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Discover(benchmark::State& state) {
    quiet();
    auto l = home().loader();
    l->load();
    auto tool = tools::make_skill_tool(l, nullptr);
    tools::ToolContext ctx;
    // All three query words come from the vocabulary of the generated descriptions, so the search
    // has plenty to match.
    const nlohmann::json input = {{"action", "discover"}, {"query", "weather report budget"}};
    for (auto _ : state) benchmark::DoNotOptimize(tool->execute(ctx, input));
}
BENCHMARK(BM_Discover)->Unit(benchmark::kMicrosecond);

// From the rename of a finished SKILL.md into place to the skill being
// published by the watcher.
void BM_ChangeToVisible(benchmark::State& state) {
    quiet();
    auto l = home().loader();
    l->load();
    auto w = tools::start_skills_watcher(l);
    int n = 0;
    for (auto _ : state) {
        // A new name each time, so that a skill still published from an earlier iteration can't
        // end the wait too soon.
        const std::string name = "fresh-" + std::to_string(n++);
        const fs::path dir = home().root / "user/skills" / name;
        fs::create_directories(dir);
        // Written and closed under a temporary name, then renamed within the same directory, so
        // SKILL.md appears complete.
        std::ofstream(dir / ".SKILL.md.tmp") << "---\nname: " << name << "\ndescription: d\n---\nx\n";
        const auto start = std::chrono::steady_clock::now();
        fs::rename(dir / ".SKILL.md.tmp", dir / "SKILL.md");
        while (!l->get(name, std::nullopt)) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
                state.SkipWithError("not visible within 10 s");
                break;
            }
            // The polling step limits the precision: a result can be about 2 ms too long.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Manual timing leaves out the writing before the rename and the removal after it.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        fs::remove_all(dir);
    }
    w->stop();
}
BENCHMARK(BM_ChangeToVisible)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
