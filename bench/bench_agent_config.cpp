// Agent definitions: a 64 KiB agent.json with 50 workflow bindings read and
// validated by parse_agent_config (the strict pass) and the same text with
// one bad binding (the lenient pass, binding by binding), the written form,
// and a reload of 500 user agent folders by the agent loader.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/definitions/agent_loader.h"
#include "bench_dir.h"
#include "core/log.h"
#include "qapp/agent/agent_config.h"

namespace {

namespace fs = std::filesystem;
namespace agent = orvo::qapp::agent;

using orvo::bench::BenchDir;

// Builds agent definition texts and times parsing them, writing one back, and loading folders that
// hold smaller ones. One helper produces a single named workflow entry; the large definition joins
// fifty of them with other sections and padding, while the folder benchmark puts two in each
// agent.json. Texts, parsed input and folders are made before the timed loops. The parse
// benchmarks expect exactly fifty workflows, with or without the bad entry.
std::string binding(int i) {
    const std::string n = std::to_string(i);
    // The result is one "name":{...} member without outer braces or a trailing comma, which the
    // callers add. The number goes into the name, description, topic, address and emitted event,
    // so entry 3 starts with "binding-3" and ends with "digest_3".
    return R"("binding-)" + n + R"(":{"trigger":{"type":"schedule","cron":"0 9 * * MON-FRI"},"description":"Binding )" + n +
           R"( gathers the morning reports and files a digest for the team.","inputs":{"topic":"reports )" + n +
           R"(","limit":25,"tags":["daily","digest"]},"activities":[)"
           R"({"id":"fetch","type":"http","intent":"Fetch the reports","params":{"url":"https://example.com/r/)" + n +
           R"(","method":"GET"},"token_budget":{"max":512}},)"
           R"({"id":"check","type":"condition","intent":"Anything new?","params":{"expression":"len(items) > 0"},)"
           R"("branches":[{"label":"True","nextId":"sum"},{"label":"False"}]},)"
           R"({"id":"sum","type":"research","intent":"Summarise what changed since yesterday","skills":["@org/skills/summary"],)"
           R"("steps":["Read every report","Group by team","Write five bullet points"],"model":"default",)"
           R"("on_error":{"retry":2,"fallback":"notify_owner"}}],)"
           R"("connections":[{"from":"__trigger__","to":"fetch"},{"from":"fetch","to":"check"},)"
           R"({"from":"check","to":"sum","label":"True"}],"budget":{"total_per_run":20000,"cost_estimate":"$0.02"},)"
           R"("emit":"digest_)" + n + R"("})";
}

// About 64 KiB: 50 bindings, inputs, tools, scopes and memory topics.
std::string definition(bool one_bad) {
    std::string text = R"({"workflows":{)";
    for (int i = 0; i < 50; ++i) {
        // The comma goes before each entry but the first, so the list never ends in one.
        if (i) text += ',';
        text += binding(i);
    }
    // The bad entry comes on top of the fifty good ones. The lenient benchmark still asks for 50
    // workflows, so this one has to be dropped without losing the others.
    if (one_bad) text += R"(,"broken":{"trigger":{"type":"Manual"}})";
    text += R"(},"skills":["@org/skills/summary","@org/skills/mail"],"inputs":[)";
    for (int i = 0; i < 40; ++i) {
        if (i) text += ',';
        // The options mix plain strings with a value and label object, so the parser meets both
        // forms in each input.
        text += R"({"key":"input_key_)" + std::to_string(i) + R"(","type":"select","options":["in_progress","on-hold",{"value":"done","label":"Done"}]})";
    }
    text += R"(],"tools":[{"name":"lookup","description":"Looks up an item","method":"GET","path":"/items/{id}","input_schema":{"type":"object"}}],)"
            R"("scopes":{"mail":{"tools":["lookup"],"skills":["@org/skills/mail"],"plugins":["mail"]}},)"
            R"("memory":{"context_isolated":true,"topics":[{"slug":"client-notes","description":"Notes about clients"}]},)";
    // Fills up to just over 64 KiB: a text of 50,000 bytes gets 15,532 x characters, and with the
    // 13 characters around them ends at 65,545. The comparison comes first because the sizes are
    // unsigned, and subtracting from a smaller number would wrap to a huge count; a text already
    // that long gets an empty padding.
    text += R"("padding":")" + std::string(65536 > text.size() + 4 ? 65536 - text.size() - 4 : 0, 'x') + R"("})";
    return text;
}

void BM_ParseAgentConfig(benchmark::State& state) {
    const std::string text = definition(false);
    for (auto _ : state) {
        auto c = agent::parse_agent_config(text);
        if (!c || c->workflows.size() != 50) state.SkipWithError("did not read");
        benchmark::DoNotOptimize(c);
    }
    // The total over all iterations, from which the library derives bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseAgentConfig)->Unit(benchmark::kMicrosecond);

void BM_ParseAgentConfigLenient(benchmark::State& state) {
    // With the filter at error and the console off, lower messages about the bad binding are not
    // printed in the timed loop.
    orvo::core::init_logging({.dir = {}, .filter = "error", .console = false});
    const std::string text = definition(true);
    for (auto _ : state) {
        auto c = agent::parse_agent_config(text);
        if (!c || c->workflows.size() != 50) state.SkipWithError("did not read");
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAgentConfigLenient)->Unit(benchmark::kMicrosecond);

void BM_WriteAgentConfig(benchmark::State& state) {
    // Parsed once before the loop, so only the writing is timed.
    const auto c = agent::parse_agent_config(definition(false)).value();
    for (auto _ : state) benchmark::DoNotOptimize(agent::write_agent_config_json(c));
}
BENCHMARK(BM_WriteAgentConfig)->Unit(benchmark::kMicrosecond);

// 500 user agent folders, each with a front matter, a manifest with an id
// and a small definition with two bindings.
void BM_ReloadAgentFolders(benchmark::State& state) {
    orvo::core::init_logging({.dir = {}, .filter = "error", .console = false});
    BenchDir home;
    const fs::path user = home.path / "user" / "agents";
    for (int i = 0; i < 500; ++i) {
        const fs::path dir = user / ("agent-" + std::to_string(i));
        fs::create_directories(dir);
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete on disk before the loader reads them.
        std::ofstream(dir / "AGENT.md") << "---\nname: Agent " << i << "\ndescription: helper " << i
                                       << "\n---\nYou help with task " << i << ".\n";
        // The id equals the folder's name, agent-0 to agent-499, so all ids differ.
        std::ofstream(dir / "manifest.json") << R"({"id":"agent-)" << i << R"(","version":"1.0.0"})";
        std::ofstream(dir / "agent.json") << "{\"workflows\":{" << binding(0) << ',' << binding(1)
                                          << R"(},"skills":["@org/skills/summary"]})";
    }
    // The first folder is not filled here; the agents to load are all in the second.
    orvo::agent::AgentLoader loader(home.path / "orvo" / "agents", user);
    for (auto _ : state) loader.load_agents_from_filesystem();
    // Checked once after all the passes: a reload has to replace the earlier result, so the count
    // stays 500 however often the loop ran.
    if (loader.list_loaded_agents().size() != 500) state.SkipWithError("did not load");
}
BENCHMARK(BM_ReloadAgentFolders)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
