// One session's message page at size: a chat of 20,000 messages (several to
// a second, as a busy conversation has) on a real migrated database file,
// read through GET /api/v1/agent/sessions/{key}/messages with limit 200 on a
// real server on loopback: the newest page, and a page further back (before
// a message 10,000 from the end).
//
// Target: under 10 ms median for either page; the route reads the page, not
// the whole chat.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_store.h"
#include "db/statement.h"
#include "db/store.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "server/test_app_state.h"
#include "server/router.h"
#include "server/router_parts.h"

namespace {

using namespace orvo;

constexpr int k_messages = 20'000;
constexpr const char* k_key = "agent:assistant:web";

class SessionServer {
public:
    SessionServer() {
        fill();
        state_.store() = store_->handle();
        net::ServerOptions opts;
        opts.host = "127.0.0.1";
        opts.port = 0;
        http_ = std::make_unique<net::HttpServer>(
            state_.router(state_.default_router_parts()), opts);
        if (!http_->start()) std::abort();
    }
    ~SessionServer() { http_->stop(std::chrono::seconds(2)); }

    std::string url(const std::string& query) const {
        return "http://127.0.0.1:" + std::to_string(http_->port()) + "/api/v1/agent/sessions/" + k_key +
               "/messages?limit=200" + query;
    }
    net::HttpClient& client() { return client_; }

private:
    void fill() {
        auto conn = db::get_conn(store_->store());
        if (!conn) std::abort();
        if (!(*conn)->execute("INSERT INTO sessions (id, name, scope, scope_id, created_at, updated_at) "
                              "VALUES ('s1', ?1, 'agent', '', 1, 1)",
                              {k_key}))
            std::abort();
        if (!(*conn)->execute("INSERT INTO chats (id, title, session_name) VALUES (?1, ?1, ?1)", {k_key})) std::abort();
        auto tx = db::Transaction::begin_immediate(**conn);
        if (!tx) std::abort();
        const std::string content(300, 'x');
        for (int i = 0; i < k_messages; ++i) {
            if (!(*conn)->execute(
                    "INSERT INTO chat_messages (id, chat_id, role, content, created_at, day_marker) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, '2026-01-01')",
                    {"m" + std::to_string(i), k_key, i % 2 ? "assistant" : "user", content, 1'700'000'000 + i / 4}))
                std::abort();
        }
        if (!tx->commit()) std::abort();
    }

    std::unique_ptr<bench::BenchStore> store_ = std::make_unique<bench::BenchStore>();
    server::test::TestAppState state_;
    std::unique_ptr<net::HttpServer> http_;
    net::HttpClient client_;
};

SessionServer& fixture() {
    static SessionServer s;
    return s;
}

void read_pages(benchmark::State& st, const std::string& query) {
    auto& srv = fixture();
    const std::string url = srv.url(query);
    for (auto _ : st) {
        auto r = srv.client().send(net::HttpRequest::get(url));
        if (!r || r->status != 200 || r->body.size() < 200 * 300) {
            st.SkipWithError("the page did not come back whole");
            return;
        }
        benchmark::DoNotOptimize(r->body.data());
    }
}

void BM_NewestPage(benchmark::State& st) { read_pages(st, ""); }
void BM_PageBeforeAMessage(benchmark::State& st) { read_pages(st, "&before=m" + std::to_string(k_messages / 2)); }

}  // namespace

BENCHMARK(BM_NewestPage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PageBeforeAMessage)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
