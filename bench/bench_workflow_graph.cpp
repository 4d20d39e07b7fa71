// Workflow graphs: reading and checking a 1,000-activity definition (target
// under 10 ms), the executor's cost per built-in node with its result row
// written to a real SQLite file (under 200 µs), and per agent node beyond an
// instant in-process model (under 1 ms).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "db/store.h"
#include "workflow/definition.h"
#include "workflow/run_driver.h"

namespace fs = std::filesystem;
namespace wf = orvo::workflow;
using nlohmann::json;

namespace {

// A chain of `n` activities of the given kind, joined from the trigger.
std::string chain(int n, bool agents) {
    json acts = json::array();
    json conns = json::array();
    for (int i = 0; i < n; ++i) {
        std::string id = "n" + std::to_string(i);
        // Agent activities carry an intent for the model; the others test an expression that
        // run_chain makes true by passing x = 1.
        if (agents) acts.push_back({{"id", id}, {"intent", "go"}});
        else acts.push_back({{"id", id}, {"type", "condition"}, {"params", {{"expression", "x == 1"}}}});
        std::string from = i == 0 ? "__trigger__" : "n" + std::to_string(i - 1);
        json c = {{"from", from}, {"to", id}};
        // The trigger's connection carries no label, while each later one leaves a condition by
        // its "True" branch. With n = 3 the conditions give __trigger__ to n0 unlabelled, then n0
        // to n1 and n1 to n2 labelled "True", so the chain runs to its end only while the
        // expression holds.
        if (!agents && i > 0) c["label"] = "True";
        conns.push_back(c);
    }
    return json{{"version", "1"}, {"id", "w"}, {"name", "W"}, {"activities", acts}, {"connections", conns}}.dump();
}

// A temporary directory with one SQLite store in it, both gone when the object is. If the store
// does not open, `store` stays null, which run_chain tests before it uses it.
struct Db {
    fs::path dir;
    std::shared_ptr<orvo::db::Store> store;
    Db() {
        std::string name = (fs::temp_directory_path() / "orvo-bench-wf-XXXXXX").string();
        // mkdtemp writes the chosen letters over the X's in `name` itself, so the path is read
        // from `name` only after the call.
        dir = ::mkdtemp(name.data()) ? fs::path(name) : fs::path();
        auto opened = orvo::db::open_store((dir / "orvo.db").string());
        if (opened) store = *opened;
    }
    ~Db() {
        // Members are destroyed after this body, so without the reset this handle would still hold
        // the database when its directory is deleted.
        store.reset();
        std::error_code ec;
        // With an error code the removal reports failure without throwing, which from a destructor
        // would end the program.
        fs::remove_all(dir, ec);
    }
};

// Answers every call at once with a short text.
class InstantModel final : public orvo::ai::Provider {
public:
    std::string id() const override { return "instant"; }
    std::string name() const override { return "instant"; }
    bool handles_tools() const override { return false; }
    bool accepts_tool_result_images() const override { return false; }
    bool supports_images() const override { return false; }
    // Both events are queued before the receiver is returned, so the caller finds a whole answer
    // waiting and no thread is needed to produce it.
    orvo::ai::StreamResult stream(const orvo::ai::ChatRequest&) override {
        auto [tx, rx] = orvo::ai::make_stream_channel();
        (void)tx.try_send(orvo::ai::StreamEvent::text_delta("ok"));
        (void)tx.try_send(orvo::ai::StreamEvent::done("end_turn"));
        // rx is a structured binding, which a return statement does not move by itself.
        return std::move(rx);
    }
};

void BM_ReadAndCheckDefinition(benchmark::State& state) {
    // Built outside the loop so that only reading and checking are timed: 1,000 activities and
    // 1,000 connections, the trigger's included.
    const std::string text = chain(1000, true);
    for (auto _ : state) {
        auto def = wf::parse_workflow_definition(text);
        benchmark::DoNotOptimize(def);
        if (!def) state.SkipWithError(def.error().to_string().c_str());
    }
}
BENCHMARK(BM_ReadAndCheckDefinition)->Unit(benchmark::kMillisecond);

// The store, the parsed definition and the model are set up once, outside the timing. Each request
// only points at `def` and `inputs`, so both must outlive the loop.
void run_chain(benchmark::State& state, bool agents) {
    const int nodes = 100;
    Db db;
    auto def = wf::parse_workflow_definition(chain(nodes, agents));
    if (!def || !db.store) {
        state.SkipWithError("set-up failed");
        return;
    }
    auto model = std::make_shared<InstantModel>();
    const json inputs = {{"x", 1}};
    for (auto _ : state) {
        wf::RunRequest req;
        req.definition = &*def;
        req.inputs = &inputs;
        auto out = wf::run_workflow(wf::RunServices{db.store.get(), model}, req);
        if (!out) state.SkipWithError(out.error().to_string().c_str());
    }
    // The rate is nodes per second and the inversion turns it into seconds per node: 10 passes of
    // 100 nodes in 0.1 s are 10,000 nodes a second, shown as 0.0001 s, or 100 µs.
    state.counters["per_node"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * nodes, benchmark::Counter::kIsRate |
                                                                             benchmark::Counter::kInvert);
}

void BM_BuiltInNodes(benchmark::State& state) { run_chain(state, false); }
BENCHMARK(BM_BuiltInNodes)->Unit(benchmark::kMillisecond);

void BM_AgentNodes(benchmark::State& state) { run_chain(state, true); }
BENCHMARK(BM_AgentNodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
