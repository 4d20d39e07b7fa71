// The `agent` tool's session and context resources over a migrated SQLite
// file, the runner's session manager and the chat service that starts a
// fresh conversation: what an agent may see of the stored conversations.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/sessions/session_manager.h"
#include "agent/sessions/session_store.h"
#include "db/chat_queries.h"
#include "db/fts_index.h"
#include "db/session_queries.h"
#include "db/store.h"
#include "server/chat/chat_service.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/tool_context.h"

namespace orvo::server {
namespace {

using nlohmann::json;

struct SessionResource : ::testing::Test {
    SessionResource() {
        orvo::test::copy_migrated_db(dir / "orvo.db");
        store = *db::open_store((dir / "orvo.db").string());
        EXPECT_TRUE(db::rebuild_chat_fts(*store));  // the message index start-up keeps
        sessions = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(store));
        tool = std::make_shared<tools::AgentTool>(store, nullptr);
        tool->set_links({std::nullopt, nullptr, [this](const std::string& id) {
                             return ChatService(*store, sessions).start_session_chat(id);
                         }});
    }
    // A session with `n` alternating user and assistant messages.
    std::string session(const std::string& key, int n, const std::string& words = "hello there") {
        auto s = sessions->get_or_create(key, "u1");
        EXPECT_TRUE(s);
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(sessions->append_message(s->id, i % 2 ? "assistant" : "user", words + " " + std::to_string(i),
                                                 std::nullopt, std::nullopt, std::nullopt));
        return s->id;
    }
    tools::ToolResult call(const tools::ToolContext& ctx, const std::string& input) {
        return tool->execute(ctx, json::parse(input));
    }
    tools::ToolContext as(const std::string& key, const std::string& id) {
        tools::ToolContext ctx;
        ctx.session_key = key;
        ctx.session_id = id;
        ctx.chat_id = sessions->resolve_chat_id(id);
        return ctx;
    }

    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::SessionManager> sessions;
    std::shared_ptr<tools::AgentTool> tool;
};

TEST_F(SessionResource, AnAgentSeesOnlyItsOwnSessions) {
    const std::string mine = session("agent:sales:web", 2, "quarterly numbers");
    const std::string other = session("agent:sales-eu:web", 2, "quarterly numbers");
    const std::string main = session("agent:assistant:web", 1, "quarterly numbers");
    const auto sales = as("agent:sales:web", mine);

    const std::string listed = call(sales, R"({"resource":"session","action":"list"})").content;
    EXPECT_EQ(listed, "1 sessions:\n- " + mine + " (agent:sales:web): 2 messages");
    const std::string all = call(as("agent:assistant:web", main), R"({"resource":"session","action":"list"})").content;
    EXPECT_TRUE(all.starts_with("3 sessions:\n")) << all;

    auto found = call(sales, R"({"resource":"session","action":"query","query":"quarterly"})");
    EXPECT_TRUE(found.content.starts_with("2 messages (best match first):\n- [")) << found.content;
    EXPECT_EQ(found.content.find("sales-eu"), std::string::npos) << found.content;
    EXPECT_TRUE(call(as("agent:assistant:web", main), R"({"resource":"session","action":"query","query":"quarterly"})")
                    .content.starts_with("5 messages"));
    EXPECT_EQ(call(sales, R"({"resource":"session","action":"query","query":"quarterly","limit":0})").content,
              "No messages found matching: quarterly");

    auto refused = call(sales, R"({"resource":"session","action":"history","session_id":")" + other + "\"}");
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.content, "Not authorized to read this session");
    auto cleared = call(sales, R"({"resource":"session","action":"clear","session_id":")" + other + "\"}");
    EXPECT_EQ(cleared.content, "Not authorized to clear this session");
    EXPECT_EQ(db::get_chat_messages(*store, sessions->resolve_chat_id(other))->size(), 2u);
    // The main assistant reads any session.
    EXPECT_TRUE(call(as("agent:assistant:web", main),
                     R"({"resource":"session","action":"history","session_id":")" + other + "\"}")
                    .content.starts_with("2 messages:\n["));
}

TEST_F(SessionResource, HistoryShowsTheLastFiftyOfAll) {
    const std::string id = session("agent:a1:web", 120, std::string(300, 'x'));
    const auto ctx = as("agent:a1:web", id);
    const std::string text = call(ctx, R"({"resource":"session","action":"history"})").content;
    EXPECT_TRUE(text.starts_with("120 messages:\n[")) << text.substr(0, 40);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
    EXPECT_NE(text.find(": " + std::string(200, 'x') + "...\n"), std::string::npos);
    EXPECT_EQ(call(ctx, R"({"resource":"session","action":"status"})").content, "Current session: " + id);
}

// Clear and reset start a fresh conversation: the next turn no longer sees
// the stored messages, which stay in their old chat.
TEST_F(SessionResource, ResetAndClearStartAFreshConversation) {
    const std::string id = session("agent:a1:web", 3);
    auto ctx = as("agent:a1:web", id);
    const std::string old_chat = ctx.chat_id;
    EXPECT_EQ(call(ctx, R"({"resource":"context","action":"summary"})").content,
              "Session: " + id + "\nMessages: 3 (2 user, 1 assistant, 0 tool)\nLast user message: hello there 2");
    EXPECT_EQ(call(ctx, R"({"resource":"context","action":"reset"})").content, "Session context has been reset.");
    const std::string fresh = sessions->resolve_chat_id(id);
    EXPECT_NE(fresh, old_chat);
    EXPECT_EQ(db::get_chat_messages(*store, old_chat)->size(), 3u);
    ctx = as("agent:a1:web", id);
    EXPECT_EQ(call(ctx, R"({"resource":"context","action":"summary"})").content,
              "Session: " + id + "\nMessages: 0 (0 user, 0 assistant, 0 tool)\nLast user message: -");

    ASSERT_TRUE(sessions->append_message(id, "user", "again", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(call(ctx, R"({"resource":"session","action":"clear"})").content, "Cleared session: " + id);
    EXPECT_NE(sessions->resolve_chat_id(id), fresh);
    EXPECT_EQ(call(as("agent:assistant:web", "s0"), R"({"resource":"session","action":"clear","session_id":"ghost"})")
                  .content,
              "Cleared session: ghost");
}

TEST_F(SessionResource, FixedAnswersAndUnknownActions) {
    tools::ToolContext ctx;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"resource":"context","action":"compact"})",
         "Context compaction noted. The agentic loop will apply sliding window pruning on the next iteration."},
        {R"({"resource":"context","action":"shrink"})", "Unknown context action: shrink. Available: summary, reset, compact"},
        {R"({"resource":"session","action":"drop"})",
         "Unknown session action: drop. Available: list, history, status, clear, query"},
        {R"({"resource":"session","action":"query"})",
         "Missing required parameter 'query' for query action.\nExample: agent(resource: \"session\", action: "
         "\"query\", query: \"meeting notes\")"},
        {R"({"resource":"session","action":"list"})", "No sessions."},
    };
    for (const auto& [input, text] : cases) EXPECT_EQ(call(ctx, input).content, text) << input;
}

}  // namespace
}  // namespace orvo::server
