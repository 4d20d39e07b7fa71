// A typed model name matched against a name index of 2,000 entries (the
// target is under 1 ms per match), and one routing decision over a selector
// whose task route is cooling down, so that the fallbacks, the general
// route and the primary are tried in turn (the target is under 20 µs).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/routing/fuzzy.h"
#include "agent/routing/model_selector.h"

namespace routing = orvo::agent::routing;

namespace {

// 2,000 keys over 400 models of 20 providers, shaped like real names.
routing::NameIndex make_index() {
    const std::vector<std::string> families = {"gpt",     "claude-sonnet", "gemini", "llama",     "qwen-coder",
                                               "mistral", "deepseek-chat", "phi",    "command-r", "grok"};
    const std::vector<std::string> variants = {"mini", "pro", "preview", "turbo", "nano", "lite", "", "thinking"};
    routing::NameIndex index;
    for (int p = 0; p < 20; ++p) {
        const std::string provider = "provider" + std::to_string(p);
        for (int m = 0; m < 20; ++m) {
            std::string id =
                families[(p + m) % families.size()] + "-" + std::to_string(m % 7) + "." + std::to_string(p % 5);
            const std::string& v = variants[(p * 3 + m) % variants.size()];
            if (!v.empty()) id += "-" + v;
            id += "-" + std::to_string(p * 20 + m);
            const std::string ref = provider + "/" + id;
            index[id] = ref;
            index[ref] = ref;
            index["display " + id] = ref;
            index["alias-" + std::to_string(p * 20 + m)] = ref;
            index["word" + std::to_string(p * 20 + m)] = ref;
        }
    }
    return index;
}

void BM_FuzzyMatch2000(benchmark::State& state) {
    static const routing::NameIndex index = make_index();
    if (index.size() != 2000) state.SkipWithError("the index should hold 2,000 entries");
    for (auto _ : state) benchmark::DoNotOptimize(routing::fuzzy_match_model(index, "gpt 5.4 mini"));
}

void BM_RouteTaskModel(benchmark::State& state) {
    routing::SelectorConfig c;
    c.default_model = "prim/main";
    c.task_routes = {{"code", "coder/c1"}, {"general", "gen/g1"}};
    c.task_fallbacks = {{"code", {"fb/f1", "fb/f2", "fb/f3"}}};
    for (int p = 0; p < 10; ++p) {
        auto& models = c.models_by_provider["p" + std::to_string(p)];
        for (int m = 0; m < 10; ++m) models.push_back(routing::CatalogModel{.id = "m" + std::to_string(m)});
    }
    routing::ModelSelector selector(c);
    selector.set_loaded_providers({"coder", "fb", "gen", "prim", "p1", "p2"});
    for (const char* m : {"coder/c1", "fb/f1", "fb/f2", "fb/f3"}) selector.record_model_failure(m);
    std::vector<orvo::db::ChatMessage> messages(20);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        messages[i].role = i % 2 == 0 ? "user" : "assistant";
        messages[i].content = std::string(400, 'x') + (i + 1 == messages.size() - 1 ? " debug this function" : "");
    }
    messages.back().role = "assistant";
    for (auto _ : state) benchmark::DoNotOptimize(selector.route_task_model(messages));
}

}  // namespace

BENCHMARK(BM_FuzzyMatch2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RouteTaskModel)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
