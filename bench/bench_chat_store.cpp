// The conversation store at size: 100,000 messages in 1,000 chats (one long
// chat of 1,000 messages, the rest spread over the other 999), on a real
// migrated database file with its full-text index. Measures the newest
// history page of the long chat, the full-text search and the store of one
// assistant answer with a tool call (what a turn waits for before its tools
// run).
//
// Targets: a page under 5 ms, a search under 20 ms (medians).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_store.h"
#include "db/chat_queries.h"
#include "db/fts_index.h"
#include "db/store.h"

namespace db = orvo::db;

namespace {

constexpr int k_chats = 1'000;
constexpr int k_messages = 100'000;
constexpr int k_long_chat_messages = 1'000;
constexpr int k_vocabulary = 2'000;

std::string word(int n) {
    std::string w;
    do {
        w.push_back(static_cast<char>('a' + n % 26));
        n /= 26;
    } while (n > 0);
    return "w" + w;
}

class ChatStore {
public:
    ChatStore() {
        if (!db::check_fts_health(store())) std::abort();
        fill();
    }

    const db::Store& store() const { return base_.store(); }

private:
    void fill() {
        auto conn = db::get_conn(store());
        if (!conn) std::abort();
        auto tx = db::Transaction::begin_immediate(**conn);
        if (!tx) std::abort();
        for (int c = 0; c < k_chats; ++c) {
            char id[32];
            std::snprintf(id, sizeof id, "chat-%04d", c);
            if (!(*conn)->execute("INSERT INTO chats (id, title, session_name) VALUES (?1, ?1, ?2)",
                                  {std::string_view(id), "agent:bench:" + std::string(id)}))
                std::abort();
        }
        auto stmt = (*conn)->prepare(
            "INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!stmt) std::abort();
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> words(8, 40);
        std::uniform_int_distribution<int> vocab(0, k_vocabulary - 1);
        const char* roles[] = {"user", "assistant", "assistant", "tool"};
        for (int i = 0; i < k_messages; ++i) {
            int chat = i < k_long_chat_messages ? 0 : 1 + (i % (k_chats - 1));
            char chat_id[32];
            std::snprintf(chat_id, sizeof chat_id, "chat-%04d", chat);
            std::string content;
            for (int n = words(rng); n > 0; --n) {
                if (!content.empty()) content.push_back(' ');
                content += word(vocab(rng));
            }
            std::string id = "msg-" + std::to_string(i);
            if (!stmt->bind_params({id, std::string_view(chat_id), roles[i % 4], content,
                                    static_cast<std::int64_t>(1'700'000'000 + i)}) ||
                !stmt->execute())
                std::abort();
        }
        stmt->finalize();
        if (!tx->commit()) std::abort();
    }

    orvo::bench::BenchStore base_;
};

ChatStore& chat_store() {
    static ChatStore store;
    return store;
}

void BM_NewestPageOfALongChat(benchmark::State& state) {
    auto& s = chat_store();
    for (auto _ : state) {
        auto page = db::get_chat_messages_page(s.store(), "chat-0000", 10'000'000, std::nullopt);
        if (!page || page->size() != 250) state.SkipWithError("page failed");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_NewestPageOfALongChat)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_SearchTwoWords(benchmark::State& state) {
    auto& s = chat_store();
    std::string query = word(17) + " " + word(923);
    for (auto _ : state) {
        auto hits = db::search_chat_messages(s.store(), query, 20);
        if (!hits) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

// One word, found in about one message in a hundred: every hit is ranked.
void BM_SearchOneWord(benchmark::State& state) {
    auto& s = chat_store();
    std::string query = word(1234);
    for (auto _ : state) {
        auto hits = db::search_chat_messages(s.store(), query, 20);
        if (!hits || hits->size() != 20) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_SearchOneWord)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The agent chat list over every chat: counts and previews for 1,000 chats.
void BM_ListAgentChats(benchmark::State& state) {
    auto& s = chat_store();
    for (auto _ : state) {
        auto chats = db::list_chats_by_session_prefix(s.store(), "agent:bench:");
        if (!chats || chats->size() != static_cast<std::size_t>(k_chats)) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(chats);
    }
}
BENCHMARK(BM_ListAgentChats)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One assistant answer with a tool call appended to a chat of its own (the
// chat row made by the first), as a turn stores it: microseconds per answer.
void BM_AppendAnAnswerWithAToolCall(benchmark::State& state) {
    auto& s = chat_store();
    static int round = 0;
    const std::string chat = "chat-append-" + std::to_string(round++);
    const std::string calls = R"([{"id":"call-1","input":{"path":"/tmp/notes.txt"},"name":"read_file"}])";
    int n = 0;
    for (auto _ : state) {
        const std::string id = chat + "-" + std::to_string(n++);
        auto stored = db::append_chat_message(s.store(), id, chat, "assistant", "Let me read the notes first.", calls,
                                              std::nullopt, 20, std::nullopt, std::nullopt);
        if (!stored) state.SkipWithError("append failed");
        benchmark::DoNotOptimize(stored);
    }
}
BENCHMARK(BM_AppendAnAnswerWithAToolCall)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
