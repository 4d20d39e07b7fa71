#pragma once
// The API routes over a real server on a loopback ephemeral port, for the
// benchmarks that measure a route: an application state over the given
// store with what every route needs (kept behind the tests' state holder),
// and the server over its router.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "agent/approvals/approval_wait.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "server/router.h"
#include "server/router_parts.h"
#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"
#include "server/socket/socket_presence.h"
#include "server/test_app_state.h"

namespace orvo::bench {

inline server::test::TestAppState bench_app_state(std::shared_ptr<db::Store> store) {
    server::test::TestAppState state;
    state.config().Auth.AccessSecret = "bench-routes-secret-0123456789abcdef-0123";
    state.config().App.Domain = "localhost";
    state.store() = std::move(store);
    state.hub() = std::make_shared<server::EventHub>();
    state.run_registry() = server::RunRegistry::create();
    state.pending_approvals() = agent::PendingApprovals::create();
    state.pending_answers() = std::make_shared<server::ApprovalTable>();
    state.presence() = std::make_shared<server::PresenceTable>();
    return state;
}

// Serving from construction (aborts when it cannot) until destruction.
class BenchServer {
public:
    explicit BenchServer(const server::test::TestAppState& state)
        : http_(state.router(state.default_router_parts()), options()) {
        if (!http_.start()) std::abort();
    }
    ~BenchServer() { http_.stop(std::chrono::seconds(2)); }
    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

    // "http://127.0.0.1:<port>/api/v1" + path
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http_.port()) + "/api/v1" + path;
    }

private:
    static net::ServerOptions options() {
        net::ServerOptions opts;
        opts.host = "127.0.0.1";
        opts.port = 0;
        return opts;
    }
    net::HttpServer http_;
};

// Times GETs of `url` for the whole benchmark; an answer other than 200
// stops it with an error.
inline void time_gets(benchmark::State& st, const std::string& url) {
    net::HttpClient client;
    for (auto _ : st) {
        auto r = client.get(url);
        if (!r || r->status != 200) {
            st.SkipWithError("listing failed");
            break;
        }
        benchmark::DoNotOptimize(r->body.size());
    }
}

}  // namespace orvo::bench
