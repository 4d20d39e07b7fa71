// GET /api/v1/agents/{id}/chats over a real server on loopback and a real
// migrated database holding 1,000 chats of the agent with 100 messages each.
// Target: a median under 20 ms per listing. The reference beside it is the
// same listing counting each chat's messages at read time, as it did before
// the chats kept their own count.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_app_server.h"
#include "bench_store.h"
#include "db/chat_queries.h"
#include "db/statement.h"
#include "net/http_client.h"

namespace {

using namespace orvo;

constexpr int kChats = 1'000;
constexpr int kMessagesPerChat = 100;

void seed(const db::Store& store) {
    auto conn = db::get_conn(store);
    if (!conn) std::abort();
    auto& c = **conn;
    (void)c.execute("BEGIN");
    for (int i = 0; i < kChats; ++i) {
        const std::string chat = "c" + std::to_string(i);
        (void)c.execute("INSERT INTO chats (id, session_name, title, created_at, updated_at) VALUES (?1, ?2, 't', ?3, ?3)",
                        {chat, "agent:a1:thread:" + chat, static_cast<std::int64_t>(1'700'000'000 + i)});
        for (int m = 0; m < kMessagesPerChat; ++m) {
            (void)c.execute(
                "INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                {chat + "-" + std::to_string(m), chat, m % 2 == 0 ? "user" : "assistant",
                 "**Message** number " + std::to_string(m) + " with [a link](x.md) and <b>markup</b>",
                 static_cast<std::int64_t>(1'700'000'000 + m)});
        }
    }
    (void)c.execute("COMMIT");
}

// Seeded once; the folder goes at exit with the store.
bench::BenchStore& seeded_store() {
    static bench::BenchStore store;
    static const bool seeded = (seed(store.store()), true);
    (void)seeded;
    return store;
}

// The listing query alone.
void BM_AgentChatQuery(benchmark::State& st) {
    const auto& store = seeded_store().store();
    for (auto _ : st) {
        auto rows = db::list_chats_by_session_prefix(store, "agent:a1:");
        if (!rows || rows->size() != kChats) {
            st.SkipWithError("query failed");
            break;
        }
    }
}
BENCHMARK(BM_AgentChatQuery)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

// Reference: the count taken per chat over its messages.
void BM_AgentChatQueryCountingMessages(benchmark::State& st) {
    const auto& store = seeded_store().store();
    for (auto _ : st) {
        auto conn = db::get_conn(store);
        if (!conn) {
            st.SkipWithError("no connection");
            break;
        }
        auto rows = (*conn)->query_all(
            "SELECT c.*, (SELECT COUNT(*) FROM chat_messages m WHERE m.chat_id = c.id) AS msg_count, "
            "COALESCE((SELECT m2.content FROM chat_messages m2 WHERE m2.chat_id = c.id AND m2.role != 'tool' "
            "AND m2.content != '' AND (m2.metadata IS NULL OR m2.metadata NOT LIKE '%\"hidden\":true%') "
            "ORDER BY m2.created_at DESC, m2.rowid DESC LIMIT 1), '') AS last_content FROM chats c "
            "WHERE c.session_name LIKE 'agent:a1:%' ORDER BY c.updated_at DESC",
            {}, [](const db::Row& row) -> db::DbResult<db::ChatWithPreview> {
                // The same fields the listing reads.
                db::RowReader r(row);
                db::ChatWithPreview p;
                p.chat.id = r.string("id");
                p.chat.title = r.string("title");
                p.chat.created_at = r.i64("created_at");
                p.chat.updated_at = r.i64("updated_at");
                p.chat.user_id = r.opt_string("user_id");
                p.chat.session_name = r.opt_string("session_name");
                p.chat.title_custom = r.boolean("title_custom");
                p.msg_count = r.i64("msg_count");
                p.last_content = r.string("last_content");
                return r.finish(std::move(p));
            });
        if (!rows || rows->size() != kChats) {
            st.SkipWithError("query failed");
            break;
        }
    }
}
BENCHMARK(BM_AgentChatQueryCountingMessages)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

void BM_AgentChatList(benchmark::State& st) {
    auto state = bench::bench_app_state(seeded_store().handle());
    bench::BenchServer http(state);
    bench::time_gets(st, http.url("/agents/a1/chats"));
}
BENCHMARK(BM_AgentChatList)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
