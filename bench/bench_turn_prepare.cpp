// One iteration's preparation of a turn at size: a stored session of 2,000
// messages (about 1 MB of text, user and assistant turns alternating) on a
// real migrated database file, reloaded and turned into the model request
// as every iteration of the turn loop does, with the turn's tool offer (the
// history scanned for found deferred tools, the keyword groups).
//
// Target: under 25 ms median.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "agent/memory/tool_activation.h"
#include "agent/sessions/request_messages.h"
#include "agent/sessions/session_manager.h"
#include "ai/provider.h"
#include "bench_store.h"

namespace {

using namespace orvo;

constexpr int k_messages = 2'000;
constexpr std::size_t k_bytes_per_message = 500;

struct StoredSession {
    StoredSession() : sessions(std::make_shared<agent::SessionManager>(agent::sqlite_session_store(store.handle()))) {
        auto s = sessions->get_or_create("agent:assistant:web", "");
        if (!s) std::abort();
        id = s->id;
        for (int i = 0; i < k_messages; ++i) {
            std::string text = "message " + std::to_string(i) + " ";
            while (text.size() < k_bytes_per_message) text += "the quick brown fox jumps over the lazy dog ";
            text.resize(k_bytes_per_message);
            if (!sessions->append_message(id, i % 2 == 0 ? "user" : "assistant", text, std::nullopt, std::nullopt,
                                          std::nullopt))
                std::abort();
        }
    }
    bench::BenchStore store;
    std::shared_ptr<agent::SessionManager> sessions;
    std::string id;
};

void BM_TurnPrepare(benchmark::State& state) {
    static StoredSession session;
    for (auto _ : state) {
        auto rows = agent::get_session_messages(*session.sessions, session.id);
        if (!rows || rows->size() != k_messages) std::abort();
        ai::ChatRequest r;
        r.messages = agent::stored_to_request_messages(*rows);
        static const std::set<std::string> deferred = {"notebook", "publisher", "vm", "work"};
        benchmark::DoNotOptimize(agent::memory::handle_tool_search(*rows, deferred));
        static const std::vector<tools::ToolDefinition> registered = [] {
            std::vector<tools::ToolDefinition> defs;
            for (const char* n : {"os", "web", "agent", "event", "skill", "message", "plugin", "kinn", "mcp",
                                  "tool_search", "emit", "execute", "a2ui", "mcp__git__status"})
                defs.push_back({n, std::string("The ") + n + " tool.", {}});
            return defs;
        }();
        r.tools = agent::memory::keyword_tool_activation(registered, *rows, {}, {}).tools;
        r.max_tokens = 16384;
        r.temperature = 0.7;
        benchmark::DoNotOptimize(r.messages.data());
    }
}
BENCHMARK(BM_TurnPrepare)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
