// Reading a 1 MB manifest-like document: typed records with the pull reader,
// the strict parse into nlohmann::json, and nlohmann's own parse for scale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"

namespace core = orvo::core;

namespace {

// Builds one synthetic manifest of about 1 MB and times how it is read into typed records, parsed
// into generic JSON trees, skipped as a single value, and written back from records. The
// json_record overloads tie JSON keys to struct members, and the Manifest record reaches the tool
// and hook records through its vectors. The benchmarks share the string that document() builds on
// first use, so the reading figures refer to the same bytes.
struct ToolDef {
    std::string name;
    std::string description;
    std::string command;
    // Kept as a generic JSON tree because a schema has no fixed shape. The generated document
    // gives every tool one, so reading into records still builds 1 tree per tool.
    std::optional<nlohmann::json> input_schema;
    bool approval = true;
    std::uint64_t timeout_seconds = 120;
};

// The overload is picked by the tag's type. ToolDef is a template argument of that tag, so
// argument-dependent lookup can find this function from templates in core, even though it sits in
// an unnamed namespace.
const core::JsonRecord<ToolDef>& json_record(core::JsonTag<ToolDef>) {
    using R = ToolDef;
    // A function-local static, so the key table is built on the first call and the returned
    // reference stays valid afterwards.
    static const core::JsonRecord<R> record("ToolDef", {
        core::json_required("name", &R::name),
        core::json_required("description", &R::description),
        core::json_required("command", &R::command),
        core::json_field("inputSchema", &R::input_schema),
        core::json_field("approval", &R::approval),
        core::json_field("timeoutSeconds", &R::timeout_seconds),
    });
    return record;
}

struct HookDef {
    std::string hook;
    // The generated hooks carry only hook, priority and command, so hookType and timeoutMs are
    // absent from the input for every hook.
    std::string hook_type = "action";
    std::int32_t priority = 100;
    std::string command;
    std::uint64_t timeout_ms = 500;
};

const core::JsonRecord<HookDef>& json_record(core::JsonTag<HookDef>) {
    using R = HookDef;
    static const core::JsonRecord<R> record("HookDef", {
        core::json_required("hook", &R::hook),
        core::json_field("hookType", &R::hook_type),
        core::json_field("priority", &R::priority),
        core::json_required("command", &R::command),
        core::json_field("timeoutMs", &R::timeout_ms),
    });
    return record;
}

struct Manifest {
    std::string id;
    std::string slug;
    std::string name;
    std::string version;
    std::string description;
    std::unordered_map<std::string, std::string> platforms;
    std::vector<ToolDef> tools;
    std::vector<HookDef> hooks;
    std::vector<std::string> keywords;
};

const core::JsonRecord<Manifest>& json_record(core::JsonTag<Manifest>) {
    using R = Manifest;
    static const core::JsonRecord<R> record("Manifest", {
        core::json_required("id", &R::id),
        core::json_required("slug", &R::slug),
        core::json_required("name", &R::name),
        core::json_required("version", &R::version),
        core::json_field("description", &R::description),
        core::json_required("platforms", &R::platforms),
        core::json_field("tools", &R::tools),
        core::json_field("hooks", &R::hooks),
        core::json_field("keywords", &R::keywords),
    });
    return record;
}

// About 1 MB: many tools with schemas, hooks, and unknown keys to skip.
const std::string& document() {
    // The lambda runs on the first call only. The benchmarks call document() before their loops,
    // so building the text is not timed.
    static const std::string doc = [] {
        // ordered_json keeps keys in insertion order, so the text has them in the order written
        // here instead of sorted.
        nlohmann::ordered_json m;
        m["id"] = "0b6c2f3e-9f2a-4c55-8f51-7c1f1b2d9a10";
        m["slug"] = "bench-plugin";
        m["name"] = "Bench Plugin";
        m["version"] = "1.2.3";
        // The quotes come out of dump() as backslash escapes and the accented letter as plain
        // UTF-8 bytes, so a reader meets both cases in one string.
        m["description"] = "A plugin with many tools, \"quoted\" text and caf\u00e9 accents.";
        m["platforms"] = {{"darwin-arm64", "bin/tool"}, {"linux-x86_64", "bin/tool"}};
        // Manifest has no member for this key, so the record reader has a nested object and array
        // to step over.
        m["editorState"] = {{"open", {1, 2, 3}}, {"layout", {{"left", 200}, {"right", 300}}}};
        nlohmann::ordered_json tools = nlohmann::ordered_json::array();
        nlohmann::ordered_json hooks = nlohmann::ordered_json::array();
        // The limit applies to the tools array alone; hooks, header fields and the deeper
        // indentation of the final dump come on top. The array is serialized again for every
        // check, which costs time once, outside the measured loops.
        for (int i = 0; tools.dump(2).size() < 900'000; ++i) {
            // A list of pairs that start with a string becomes an object. For i = 3 it holds
            // "tool_3", approval false and a timeout of 33; timeouts run from 30 to 119. The
            // x-notes key has no member in ToolDef, so every tool also brings something to skip.
            tools.push_back({
                {"name", "tool_" + std::to_string(i)},
                {"description", "Runs step " + std::to_string(i) + " of the pipeline and reports\nits result."},
                {"command", "run --step " + std::to_string(i)},
                {"inputSchema",
                 {{"type", "object"},
                  {"properties",
                   {{"path", {{"type", "string"}, {"description", "file to read"}}},
                    {"limit", {{"type", "integer"}, {"minimum", 0}, {"maximum", 1000}}}}},
                  {"required", {"path"}}}},
                {"approval", i % 2 == 0},
                {"timeoutSeconds", 30 + i % 90},
                {"x-notes", {{"owner", "team"}, {"tags", {"a", "b", "c"}}}},
            });
            // One hook for every tenth tool, starting with tool 0: tool 20 adds a hook of priority
            // 20.
            if (i % 10 == 0)
                hooks.push_back({{"hook", "message.pre_send"}, {"priority", i}, {"command", "hook " + std::to_string(i)}});
        }
        m["tools"] = std::move(tools);
        m["hooks"] = std::move(hooks);
        m["keywords"] = {"bench", "json", "manifest"};
        // Indented output, so the whitespace is part of the document and of the byte rates.
        return m.dump(2);
    }();
    return doc;
}

void BM_ReadManifestRecord(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) {
        auto m = core::read_json<Manifest>(doc);
        // Marks the run as failed with the reader's message, so a broken document is not reported
        // as a timing.
        if (!m) state.SkipWithError(m.error().text().c_str());
        // Keeps the optimizer from dropping the result. The record is destroyed at the end of the
        // pass, so freeing its strings and vectors is timed too.
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
    // The size is only steered by the tools limit, so the real figure is reported next to the
    // rate.
    state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_ReadManifestRecord)->Unit(benchmark::kMillisecond);

void BM_ParseJsonStrict(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) {
        auto v = core::parse_json_strict(doc);
        if (!v) state.SkipWithError(v.error().text().c_str());
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseJsonStrict)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) {
        // This parse throws on malformed input, so there is no result to test as in the other two.
        auto v = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

// Skipping the whole document as one unknown value.
void BM_SkipValue(benchmark::State& state) {
    const auto& doc = document();
    for (auto _ : state) {
        // A new reader per pass, so that each one starts at the first byte.
        core::JsonReader r(doc);
        auto s = r.skip_value();
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SkipValue)->Unit(benchmark::kMillisecond);

void BM_WriteManifestIndented(benchmark::State& state) {
    // Read once before the loop, so only writing is timed. The unknown keys have no place in the
    // records and are missing from the output, which is therefore not the same text as document().
    auto m = core::read_json<Manifest>(document());
    for (auto _ : state) {
        auto text = core::write_json(*m, core::JsonStyle::indented);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteManifestIndented)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
