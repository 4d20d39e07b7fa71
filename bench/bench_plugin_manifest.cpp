// A 4 KiB plugin.json with every member: read into the PluginManifest record
// (one pull pass, no DOM), nlohmann's DOM parse of the same text for scale,
// and the indented writer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "qapp/plugins/plugin_manifest.h"

namespace qapp = orvo::qapp;

namespace {

// Builds one manifest record in memory and times three operations around it: reading its JSON text
// into a record, parsing the same text with nlohmann's general parser, and writing the record out.
// The text comes from the very writer that is also timed, so a change to that writer alters the
// input of both parsing benchmarks. Record and text are prepared ahead of the timed loops, which
// leaves their construction out of the figures.
qapp::ArtifactSetupField field(std::string key) {
    qapp::ArtifactSetupField f;
    f.key = std::move(key);
    // The parameter was moved from just above, so the label has to read f.key; "lang" gives "Label
    // of lang".
    f.label = "Label of " + f.key;
    f.placeholder = "placeholder";
    f.max_length = 64;
    f.required = true;
    return f;
}

qapp::PluginManifest sample() {
    qapp::PluginManifest m;
    m.id = "2f1c7a1e-0b7d-4a63-9a0c-3f3f2a9b6d11";
    m.slug = "pdf-tools";
    m.name = "PDF tools";
    m.version = "1.4.2";
    m.description = "Reads and splits PDF files.";
    m.author = "Example Labs";
    for (const char* key : {"darwin-amd64"})
        m.platforms[key] = {"pdf-tools", std::string(32, 'a'), std::string(24, 'S'), 5242880,
                            std::string("https://cdn.example.com/p/") + key};
    m.signing_key_id = "key-2026";
    m.env_var = "PDF_TOOLS_HOME";
    // These braced values are matched by position, as in the other records here, so they must
    // follow the order in which the type takes them.
    m.auth = qapp::PluginAuth{"oauth", {{"PDF_TOKEN", ""}}, {"auth login", "auth status", "auth refresh", "auth logout"},
                              "PDF account", "Sign in.",
                              qapp::ArtifactHelp{"https://example.com/help", "Help", "The key"},
                              "PDF_PROFILE"};
    m.events = std::vector<qapp::PluginEventDef>{{"file.changed", "A watched file changed", "watch --json", true}};
    m.dependencies = {{"ocr", "^2.0", false}};
    qapp::PluginCapabilities c;
    // One pass adds a single tool, pdf_tool_0, with its flag true since 0 is even. Raising the
    // bound adds tools with alternating flags and makes the document larger.
    for (int i = 0; i < 1; ++i) {
        c.tools.push_back({"pdf_tool_" + std::to_string(i), "PDF tool " + std::to_string(i), "tool run " + std::to_string(i),
                           nlohmann::json::parse(R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})"),
                           i % 2 == 0, 120});
    }
    c.hooks = {{"tool.pre_execute", "filter", 10, "hook pre", 500}};
    c.commands = {{"pdf", "Work on a PDF", "cmd pdf", true}};
    c.routes = {{"/preview", "GET", "route preview", "jwt"}};
    c.providers = {{"pdf-llm", "PDF model", "chat", "models list", "chat run", "auth check"}};
    c.config_schema = {{"dpi", "Resolution", "Dots per inch", "select", "300", true, false,
                        std::vector<std::string>{"150", "300", "600"}}};
    // This copies c, so capabilities added to c after this line would not reach the manifest.
    m.capabilities = c;
    m.permissions = qapp::PluginPermissions{{"PATH", "HOME"}, {"AWS_SECRET_ACCESS_KEY"}, true, 120};
    m.category = "documents";
    m.triggers = {"pdf", "document"};
    m.channel = qapp::PluginChannel{"channel serve", "PDF inbox", "PDFs by mail", 5, false};
    qapp::ArtifactSetup setup{"Set up PDF tools", "Two steps", {}};
    setup.steps.push_back(qapp::SetupFormStep{"Options", "", {field("lang")}});
    // The placeholder {{lang}} matches the key of the field in the form step pushed before it.
    setup.steps.push_back(qapp::SetupGenerateStep{"Key", "", "keygen", {"{{lang}}"}, "text", "Make"});
    setup.steps.push_back(qapp::SetupExternalStep{"Account", "", "https://example.com", "Open", {"Sign up"}});
    setup.steps.push_back(qapp::SetupCredentialsStep{"Token", "", {field("token")}, "verify"});
    m.setup = setup;
    m.interface_bindings = {{"viewer", "preview"}};
    return m;
}

const std::string& document() {
    // Written once, on the first call, and then shared, so both parsing benchmarks work on
    // identical bytes.
    static const std::string text = qapp::write_plugin_manifest_json(sample());
    return text;
}

void BM_ReadPluginManifest(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        auto m = qapp::read_plugin_manifest(doc);
        if (!m) state.SkipWithError(m.error().text().c_str());
        benchmark::DoNotOptimize(m);
    }
    // Read after the loop, when the iteration count is final: 1,000 iterations over 4,096 bytes
    // would count as 4,096,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
    state.counters["bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_ReadPluginManifest)->Unit(benchmark::kMicrosecond);

void BM_NlohmannDomParse(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        // The value lives for one iteration, so the time includes freeing the tree as well as
        // building it.
        auto v = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannDomParse)->Unit(benchmark::kMicrosecond);

void BM_WritePluginManifest(benchmark::State& state) {
    // Built once outside the loop, so the figure covers the writer and its output string but not
    // the filling of the record.
    const qapp::PluginManifest m = sample();
    for (auto _ : state) {
        auto text = qapp::write_plugin_manifest_json(m);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WritePluginManifest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
