#pragma once
// The application state behind the interface socket, over a copy of a
// migrated SQLite file: hub, run registry, answer tables, presence, a
// provider list (empty until a test fills it) and a runner on the store.
// serve() puts the real routes on a loopback ephemeral port. The state is
// reached through its accessors (test_app_state.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/approvals/approval_wait.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "db/chat_queries.h"
#include "db/statement.h"
#include "db/store.h"
#include "net/http_server.h"
#include "server/agents/agents_bundle.h"
#include "server/router.h"
#include "server/router_parts.h"
#include "server/runs/event_hub.h"
#include "server/runs/lane_queue.h"
#include "server/runs/run_registry.h"
#include "server/socket/socket_presence.h"
#include "store_server_fixture.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "support/ws_session.h"
#include "test_app_state.h"

namespace orvo::server::test {

struct SocketAppOptions {
    std::size_t hub_capacity = kHubCapacity;
    std::size_t max_queued_messages = 1024;  // per socket
    bool main_lane = false;                  // chat runs queue on a main lane
    bool lanes = false;  // every lane of the program (the main lane is its "main")
    std::optional<std::chrono::milliseconds> backoff_base;  // the runner's retry pause
    bool runner_store = false;  // runs read the store (database context, agent records)
    std::shared_ptr<tools::ToolRegistry> tools;  // the runs' tool registry; none: no tools
};

struct SocketApp {
    explicit SocketApp(SocketAppOptions o = {}) : options(o) {
        orvo::test::copy_migrated_db(dir / "orvo.db");
        auto opened = db::open_store((dir / "orvo.db").string());
        if (!opened) {
            ADD_FAILURE() << opened.error().to_string();
            return;
        }
        store = *opened;
        sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(store));
        state.config().Auth.AccessSecret = "socket-app-test-secret-0123456789abcdef";
        state.config().App.Domain = "localhost";
        state.store() = store;
        state.hub() = std::make_shared<EventHub>(options.hub_capacity);
        state.run_registry() = RunRegistry::create();
        state.pending_approvals() = agent::PendingApprovals::create();
        state.pending_answers() = std::make_shared<ApprovalTable>();
        state.presence() = std::make_shared<PresenceTable>();
        if (options.lanes) {
            state.lanes() = std::make_shared<LaneManager>();
            state.main_lane() = state.lanes()->lane("main");
        } else if (options.main_lane) {
            state.main_lane() = make_main_lane();
        }
        state.providers() = std::make_shared<agent::ProviderList>();
        agent::RunnerServices services;
        services.sessions = sessions;
        services.providers = state.providers();
        services.data_dir = dir / "data";
        if (options.runner_store) services.store = store;
        if (options.tools) services.tool_registry = options.tools;
        if (options.backoff_base) services.timings.backoff_base = *options.backoff_base;
        state.set_runner(std::make_shared<agent::Runner>(std::move(services)));
    }
    ~SocketApp() {
        if (state.run_registry()) state.run_registry()->cancel_all_runs();
        if (server) server->stop(std::chrono::seconds(2));
        if (state.lanes()) state.lanes()->shutdown();
        if (state.main_lane()) state.main_lane()->shutdown();
    }
    SocketApp(const SocketApp&) = delete;
    SocketApp& operator=(const SocketApp&) = delete;

    // Starts the server over every route of the application.
    void serve() {
        net::ServerOptions opts;
        opts.host = "127.0.0.1";
        opts.port = 0;
        opts.ws_max_queued_messages = options.max_queued_messages;
        state.start_session_routes();
        server = std::make_unique<net::HttpServer>(state.router(state.default_router_parts()), opts);
        auto st = server->start();
        if (!st) ADD_FAILURE() << "server did not start: " << st.error();
    }
    std::uint16_t port() const { return server->port(); }

    // A connected /ws client past its welcome frame.
    std::unique_ptr<orvo::test::WsTestClient> client() const {
        auto c = std::make_unique<orvo::test::WsTestClient>(port(), "/ws");
        EXPECT_TRUE(c->ok());
        auto welcome = c->next_text();
        EXPECT_TRUE(welcome && nlohmann::json::parse(*welcome)["type"] == "connected");
        return c;
    }

    // A connected /ws client past its welcome and its auth_ok.
    std::unique_ptr<orvo::test::WsSession> session() const {
        auto c = std::make_unique<orvo::test::WsSession>(port());
        EXPECT_TRUE(c->ok()) << c->failure();
        return c;
    }

    // The stored conversation of the key as (role, text); empty without a session.
    std::vector<std::pair<std::string, std::string>> stored(const std::string& key) const {
        std::vector<std::pair<std::string, std::string>> out;
        auto id = sessions->session_id_for_key(key);
        if (!id) return out;
        auto rows = db::get_chat_messages(*store, sessions->resolve_chat_id(*id));
        EXPECT_TRUE(rows) << rows.error().to_string();
        if (rows) {
            for (const auto& r : *rows) out.emplace_back(r.role, r.content);
        }
        return out;
    }

    void sql(std::string_view text) const {
        auto conn = db::get_conn(*store);
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto r = (*conn)->execute(text, {});
        ASSERT_TRUE(r) << text << ": " << r.error().message;
    }

    SocketAppOptions options;
    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::SessionManager> sessions;
    TestAppState state;
    std::unique_ptr<net::HttpServer> server;
};

// Frames up to and including the first that `last` accepts; a failure when
// the generous bound passes first.
inline std::vector<nlohmann::json> frames_until(orvo::test::WsTestClient& c,
                                                const std::function<bool(const nlohmann::json&)>& last) {
    auto read = orvo::test::read_frames_until(c, last);
    if (!read.reached) ADD_FAILURE() << "the awaited frame did not come; frames so far: " << read.dump();
    return std::move(read.frames);
}

inline bool is_type(const nlohmann::json& f, std::string_view type) { return orvo::test::is_frame(f, type); }

}  // namespace orvo::server::test
