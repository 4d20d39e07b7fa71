// A whole deep-research run at the deep preset over a runner that answers
// at once: 6 angles, 25 pages of 200 kB read, 40 claims each put to 3
// adversarial votes (120), the synthesis and the report on disk. What it
// measures is the pipeline's own cost (records, ranking, files, rendering)
// and the resident memory the run adds.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>

#include "bench_dir.h"
#include "bench_memory.h"
#include "core/log.h"
#include "tools/deep_research/run.h"
#include "tools/research_fakes.h"

namespace {

namespace dr = orvo::tools::deep_research;
using json = nlohmann::json;

std::string between(const std::string& text, const std::string& open, const std::string& close) {
    auto a = text.find(open);
    if (a == std::string::npos) return "";
    a += open.size();
    return text.substr(a, text.find(close, a) - a);
}

std::string page_url(int angle, int i) {
    return "https://docs.example.test/a" + std::to_string(angle) + "/p" + std::to_string(i);
}

// Each angle finds 6 pages of medium relevance (36 in all; the budget
// reads 25); each page gives two claims; every vote upholds its claim.
std::expected<json, std::string> answer(const orvo::tools::StructuredAgentRequest& r) {
    if (r.system.starts_with("You decompose")) {
        json angles = json::array();
        // The labels a0 to a5 carry the angle number into the search stage, which reads it back
        // from the prompt.
        for (int a = 0; a < 6; ++a) angles.push_back({{"label", "a" + std::to_string(a)}, {"query", "q"}});
        return json{{"question", "Q"}, {"summary", "s"}, {"angles", angles}};
    }
    if (r.system.starts_with("You are a web searcher")) {
        // The leading a belongs to the opening marker, so a heading ending in a3 leaves "3" for
        // stoi. An empty cut would make stoi throw, so labels must stay a letter a followed by
        // digits.
        const int angle = std::stoi(between(r.prompt, "## Web Searcher: a", "\n"));
        json results = json::array();
        for (int i = 0; i < 6; ++i)
            results.push_back({{"url", page_url(angle, i)}, {"title", "T"}, {"relevance", "medium"}});
        return json{{"results", results}};
    }
    if (r.system.starts_with("You extract")) {
        // Putting the URL into both claims keeps their texts distinct from page to page.
        const auto url = between(r.prompt, "**URL:** ", "\n");
        return json{{"sourceQuality", "primary"},
                    {"claims",
                     {{{"claim", "first claim of " + url}, {"quote", "quote"}, {"importance", "central"}},
                      {{"claim", "second claim of " + url}, {"quote", "quote"}, {"importance", "supporting"}}}}};
    }
    if (r.system.starts_with("You are an adversarial"))
        return json{{"refuted", false}, {"evidence", "checked"}, {"confidence", "high"}};
    if (r.system.starts_with("You synthesize"))
        return json{{"summary", "The answer."},
                    {"caveats", "none"},
                    {"findings", {{{"claim", "Merged"}, {"confidence", "high"}, {"sources", {page_url(0, 0)}}, {"evidence", "e"}}}}};
    // A prompt whose opening matches no branch ends here as an error instead of receiving a reply
    // of the wrong shape.
    return std::unexpected(std::string("unexpected sub-agent"));
}

void BM_DeepResearchDeepPreset(benchmark::State& st) {
    orvo::core::init_logging({.dir = {}, .filter = "error", .console = false});
    const std::string page(200 * 1024, 'x');
    const std::string text = "Page text. " + page;
    orvo::bench::BenchDir dir;
    long grown_kib = 0;
    long runs = 0, votes = 0, sources = 0;
    for (auto _ : st) {
        auto runner = std::make_shared<dr::ScriptedRunner>(
            [](const orvo::tools::StructuredAgentRequest& r, std::atomic<std::uint64_t>&) { return answer(r); });
        // The browser resource is refused, and any other tool call gets the same page text,
        // captured by reference because it outlives every run in the loop.
        runner->tools = [&text](const std::string&, const json& input) {
            if (input.value("resource", "") == "browser") return orvo::tools::tool_result_error("no browser");
            return orvo::tools::tool_result_ok(text);
        };
        char id[48];
        // The zero-padded counter gives each run in this directory its own id; 9 characters of
        // prefix, 32 digits and the terminator take 42 of the 48 bytes.
        std::snprintf(id, sizeof id, "research-%032ld", runs++);
        dr::DeepResearchRequest req{
            .data_dir = dir.path,
            .run_id = id,
            .question = "Q",
            .runner = runner,
            .preset = dr::preset_for_depth("deep"),
            .resolve_host = [](const std::string&, const std::string&) {
                // A fixed answer replaces the DNS lookup, as the made-up host would not resolve.
                return std::expected<std::vector<std::string>, std::string>(std::vector<std::string>{"93.184.216.34"});
            }};
        const long before = orvo::bench::status_kib("VmRSS:");
        // The peak is reset after the baseline is read and before the run starts; otherwise VmHWM
        // could still hold the high point of an earlier iteration and overstate this run's growth.
        orvo::bench::reset_peak();
        auto report = dr::run_deep_research(std::move(req));
        const long peak = orvo::bench::status_kib("VmHWM:");
        if (!report) st.SkipWithError(report.error().message().c_str());
        grown_kib = std::max(grown_kib, peak - before);
        // Restarted for each run, so the counters show the last run's counts and not a sum over
        // ten; each matching request adds 1 through the bool.
        votes = sources = 0;
        for (const auto& r : runner->requests) {
            votes += r.system.starts_with("You are an adversarial");
            sources += r.system.starts_with("You extract");
        }
    }
    st.counters["votes"] = static_cast<double>(votes);
    st.counters["sources"] = static_cast<double>(sources);
    // The largest growth among the iterations, converted from KiB: 20,480 is reported as 20.
    st.counters["peak_growth_mib"] = static_cast<double>(grown_kib) / 1024.0;
}
BENCHMARK(BM_DeepResearchDeepPreset)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
