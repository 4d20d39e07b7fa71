#pragma once
// The chat routes over a real server on a loopback ephemeral port, with a
// real migrated SQLite file and the session manager, and helpers that seed
// rows with fixed times.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "server/chat/chat_handlers.h"
#include "store_server_fixture.h"

namespace orvo::server::test {

// One stored message; absent members are NULL.
struct SeedMessage {
    std::string id;
    std::string chat_id;
    std::string role = "user";
    std::string content;
    std::int64_t created_at = 1000;
    std::optional<std::string> metadata;
    std::optional<std::string> tool_calls;
    std::optional<std::string> tool_results;
    std::optional<std::string> day_marker;
};

// The "id" members of a JSON list of chats or messages, in list order.
inline std::vector<std::string> ids_of(const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item["id"].get<std::string>());
    return out;
}

class ChatApiTest : public StoreServerTest {
protected:
    void SetUp() override {
        open_store_copy();
        if (HasFatalFailure()) return;
        sessions_ = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(store_));
        RouterParts parts;
        register_chat_handlers({store_, sessions_}, parts.api);
        server_ = std::make_unique<RouterServer>(std::move(parts));
    }

    // The body of a 200 JSON answer.
    static nlohmann::json ok_json(const RawResponse& res) {
        EXPECT_EQ(res.header("content-type"), "application/json");
        return StoreServerTest::ok_json(res);
    }

    // GET `path` answers `status` with exactly `body`.
    void expect_get_answer(const std::string& path, int status, const std::string& body) const {
        auto res = get(path);
        EXPECT_EQ(res.status, status) << path;
        EXPECT_EQ(res.body, body) << path;
    }

    // ---- rows ----

    std::optional<std::string> text(std::string_view query, std::initializer_list<db::Param> params = {}) {
        return opt_text(query, params);
    }

    void add_chat(const std::string& id, std::int64_t updated_at, const std::string& title = "Chat",
                  std::optional<std::string> user_id = std::nullopt,
                  std::optional<std::string> session_name = std::nullopt) {
        sql("INSERT INTO chats (id, title, created_at, updated_at, user_id, session_name) VALUES (?1, ?2, ?3, ?3, ?4, ?5)",
            {id, title, updated_at, user_id, session_name});
    }
    // A row the table's checks would refuse (a role in other letter case), as
    // an older or damaged database may hold it.
    void add_unchecked_message(const SeedMessage& m) {
        auto conn = db::get_conn(*store_);
        ASSERT_TRUE(conn) << conn.error().to_string();
        ASSERT_TRUE((*conn)->execute("PRAGMA ignore_check_constraints = ON"));
        auto r = (*conn)->execute(
            "INSERT INTO chat_messages (id, chat_id, role, content, created_at, metadata, tool_calls, tool_results, "
            "day_marker) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            {m.id, m.chat_id, m.role, m.content, m.created_at, m.metadata, m.tool_calls, m.tool_results,
             m.day_marker});
        ASSERT_TRUE((*conn)->execute("PRAGMA ignore_check_constraints = OFF"));
        ASSERT_TRUE(r) << r.error().message;
    }
    void add_message(const SeedMessage& m) {
        sql("INSERT INTO chat_messages (id, chat_id, role, content, created_at, metadata, tool_calls, tool_results, "
            "day_marker) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
            {m.id, m.chat_id, m.role, m.content, m.created_at, m.metadata, m.tool_calls, m.tool_results,
             m.day_marker});
    }

    std::shared_ptr<agent::SessionManager> sessions_;
};

}  // namespace orvo::server::test
