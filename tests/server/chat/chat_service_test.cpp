// The chat service over a real migrated SQLite file: the edit that holds
// its new text and the cut of the later messages together, and a session's
// fresh conversation and who owns its new chat.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/session_queries.h"
#include "server/chat/chat_service.h"
#include "store_server_fixture.h"

namespace orvo::server::test {
namespace {

using types::CoreError;

// Runs ChatService against a store seeded with two chats, then reads the tables back to see what
// each call left there. The edit tests rely on the seeded messages m1 to m4 in c1 and x1 in c2,
// while the session test creates its own sessions. Failures are provoked inside SQLite by
// triggers, so the service's own statements meet them.
class ChatServiceTest : public StoreServerTest {
protected:
    void SetUp() override {
        open_store_copy();
        // A fatal assertion in open_store_copy returns only from that function, so without this
        // check the inserts would run on a store that failed to open.
        if (HasFatalFailure()) return;
        sql("INSERT INTO chats (id, title) VALUES ('c1', 'one'), ('c2', 'two')");
        const char* rows[][3] = {{"m1", "c1", "user"}, {"m2", "c1", "assistant"}, {"m3", "c1", "user"},
                                 {"m4", "c1", "assistant"}, {"x1", "c2", "user"}};
        for (const auto& r : rows) {
            // Message m1 gets the text "old m1". All five rows share created_at 100, so a cut that
            // went by time alone could not tell m2 as later than m1. The metadata is set so that a
            // test can see an edit clear it.
            sql("INSERT INTO chat_messages (id, chat_id, role, content, metadata, created_at) "
                "VALUES (?1, ?2, ?3, 'old ' || ?1, '{\"a\":1}', 100)",
                {r[0], r[1], r[2]});
        }
    }

    ChatService chats() const { return ChatService(*store_); }
};

TEST_F(ChatServiceTest, EditReplacesTheTextAndCutsTheRestOfItsChatOnly) {
    auto chat = chats().edit_user_message("m1", "new");
    ASSERT_TRUE(chat) << chat.error().to_string();
    EXPECT_EQ(*chat, "c1");
    EXPECT_EQ(message_ids("c1"), std::vector<std::string>{"m1"});
    EXPECT_EQ(message_ids("c2"), std::vector<std::string>{"x1"});
    EXPECT_EQ(opt_text("SELECT content FROM chat_messages WHERE id = 'm1'"), "new");
    EXPECT_EQ(opt_text("SELECT metadata FROM chat_messages WHERE id = 'm1'"), std::nullopt);
}

// Each case must leave all four messages of c1 and their old text and metadata, which is why the
// cases can share one seeded store.
TEST_F(ChatServiceTest, EditThatCannotBeDoneChangesNothing) {
    struct Case {
        const char* id;
        const char* trigger;  // installed before the edit; nullptr: none
        CoreError error;
    };
    const Case cases[] = {
        {"gone", nullptr, CoreError::not_found()},
        {"m2", nullptr, CoreError::validation("can only edit user messages")},
        // The cut fails after the update: the update goes back with it.
        {"m3", "BEFORE DELETE ON chat_messages BEGIN SELECT RAISE(ABORT, 'locked'); END",
         CoreError::database("locked")},
        // The update fails: nothing is cut.
        {"m1", "BEFORE UPDATE ON chat_messages BEGIN SELECT RAISE(ABORT, 'frozen'); END",
         CoreError::database("frozen")},
    };
    for (const auto& c : cases) {
        // The edit of m3 has m4 to delete after it, so the delete trigger fires; the edit of m1
        // already stops at its update.
        if (c.trigger) sql(std::string("CREATE TRIGGER refuse ") + c.trigger);
        auto r = chats().edit_user_message(c.id, "new");
        ASSERT_FALSE(r) << c.id;
        EXPECT_EQ(r.error(), c.error) << c.id;
        EXPECT_EQ(message_ids("c1"), (std::vector<std::string>{"m1", "m2", "m3", "m4"})) << c.id;
        // Counts either trace of a half-done edit: the new text, or metadata that was cleared.
        EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE content = 'new' OR metadata IS NULL"), 0) << c.id;
        // The next case reuses the trigger name, and a trigger left in place would also fail that
        // case for the wrong reason.
        if (c.trigger) sql("DROP TRIGGER refuse");
    }
}

TEST_F(ChatServiceTest, SessionChatIsOwnedByTheSessionsUserAndStartsAfresh) {
    struct Case {
        const char* scope;
        const char* scope_id;
        std::optional<std::string> owner;
    };
    const Case cases[] = {
        {"user", "u7", "u7"},
        {"user", "", std::nullopt},
        {"agent", "a1", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string key = std::string("key-") + c.scope + "-" + c.scope_id;
        auto session = db::create_session(*store_, "s-" + key, key, c.scope, c.scope_id);
        ASSERT_TRUE(session) << session.error().to_string();
        // Gives the session a past, so that the reset values checked below can only come from
        // start_session_chat.
        sql("UPDATE sessions SET summary = 'old story', message_count = 5 WHERE id = ?1", {session->id});

        auto chat_id = chats().start_session_chat(session->id);
        ASSERT_TRUE(chat_id) << chat_id.error().to_string();
        auto chat = chats().get_chat(*chat_id);
        ASSERT_TRUE(chat) << chat.error().to_string();
        EXPECT_EQ(chat->title, "New Chat") << key;
        EXPECT_EQ(chat->session_name, key);
        EXPECT_EQ(chat->user_id, c.owner) << key;
        auto row = db::get_session(*store_, session->id);
        // The outer check is for a failed query, the inner one for a session that was not found.
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->active_chat_id, *chat_id);
        // A null count passes as zero here, whereas the summary below must be present and not
        // null.
        EXPECT_EQ((*row)->message_count.value_or(0), 0) << key;
        // An empty summary, compacted as of the new chat.
        EXPECT_EQ((*row)->summary, std::optional<std::string>("")) << key;
        EXPECT_TRUE((*row)->last_compacted_at) << key;
    }
    auto missing = chats().start_session_chat("no-such-session");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), CoreError::not_found());
}

}  // namespace
}  // namespace orvo::server::test
