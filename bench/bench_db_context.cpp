// The run's database context at size, on a real migrated database file: an
// owner with 5,000 memories (a quarter of them tacit), the context loaded,
// formatted and the recalled memories selected from ten hits; and the
// tool-order repair of a 2,000-message history holding 500 call pairs,
// some stored out of order and some without a result.
//
// Targets: context load, formatting and selection under 10 ms median; the
// repair under 5 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/context/db_context.h"
#include "agent/context/db_context_text.h"
#include "agent/context/memory_recall.h"
#include "agent/sessions/tool_order_repair.h"
#include "bench_store.h"
#include "core/time.h"
#include "db/statement.h"

namespace {

using namespace orvo;

constexpr int k_memories = 5'000;
constexpr const char* k_owner = "u1:agent:a1";

class ContextStore {
public:
    ContextStore() {
        auto conn = store_.store().get_conn();
        if (!conn) std::abort();
        auto tx = (*conn)->execute("BEGIN");
        (void)tx;
        for (int i = 0; i < k_memories; ++i) {
            const char* ns = i % 8 == 0 ? "tacit/preferences" : i % 8 == 1 ? "tacit/personality" : "facts";
            const std::string owner = i % 3 == 0 ? "u1" : k_owner;
            auto r = (*conn)->execute(
                "INSERT INTO memories (namespace, key, value, metadata, access_count, user_id, accessed_at, "
                "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now', ?7), datetime('now', "
                "'-90 days'), datetime('now', ?7))",
                {std::string(ns), "key-" + std::to_string(i), "value of memory number " + std::to_string(i),
                 std::string(R"({"confidence":0.8})"), static_cast<std::int64_t>(i % 50), owner,
                 "-" + std::to_string(i % 60) + " days"});
            if (!r) std::abort();
        }
        (void)(*conn)->execute("COMMIT");
    }
    const db::Store& store() const { return store_.store(); }

private:
    bench::BenchStore store_;
};

void BM_ContextLoadFormatSelect(benchmark::State& state) {
    static ContextStore fixture;
    const auto scopes = agent::inherited_memory_scopes("u1", "a1", false, false);
    std::vector<agent::RecallHit> hits;
    for (int i = 0; i < 10; ++i) {
        hits.push_back({i * 37 + 1, "key-" + std::to_string(i), std::string(150, 'v'), "facts", 0.5});
    }
    for (auto _ : state) {
        agent::DbContext ctx = agent::load_db_context(fixture.store(), k_owner, "a1", scopes);
        std::string text = agent::format_db_context(ctx, "Orvo", core::now_unix());
        auto chosen = agent::select_recalled_memories(hits, agent::exclusion_ids(ctx));
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(chosen);
    }
}
BENCHMARK(BM_ContextLoadFormatSelect)->Unit(benchmark::kMillisecond);

std::vector<agent::ChatMessage> history() {
    std::vector<agent::ChatMessage> rows;
    int pair = 0;
    while (rows.size() < 2'000) {
        agent::ChatMessage user;
        user.role = "user";
        user.content = "question " + std::to_string(rows.size());
        rows.push_back(user);
        if (pair < 500) {
            const std::string id = "call-" + std::to_string(pair);
            agent::ChatMessage a;
            a.role = "assistant";
            a.tool_calls = nlohmann::json::array({{{"id", id}, {"name", "os"}, {"input", {{"command", "ls"}}}}}).dump();
            agent::ChatMessage t;
            t.role = "tool";
            t.content = "result " + id;
            t.tool_results = nlohmann::json::array({{{"tool_call_id", id}, {"content", "file list"}}}).dump();
            if (pair % 10 == 0) {
                rows.push_back(t);  // stored before its call
                rows.push_back(a);
            } else {
                rows.push_back(a);
                if (pair % 10 != 1) rows.push_back(t);  // every tenth has no result
            }
            ++pair;
        }
        agent::ChatMessage answer;
        answer.role = "assistant";
        answer.content = "answer";
        rows.push_back(answer);
    }
    rows.resize(2'000);
    return rows;
}

void BM_ToolOrderRepair(benchmark::State& state) {
    const auto rows = history();
    for (auto _ : state) {
        // The loop hands the loaded rows over by move; the copy is set-up.
        state.PauseTiming();
        auto copy = rows;
        state.ResumeTiming();
        auto out = agent::repair_tool_result_order(std::move(copy));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ToolOrderRepair)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
