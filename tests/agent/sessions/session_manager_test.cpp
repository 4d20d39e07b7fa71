/*
 * Drives a SessionManager and then reads the sessions, chats and chat_messages tables with plain
 * SQL, so that expected values do not come from the manager's own caches. Tests that need a
 * database build a StoreFixture, and some put a second SessionManager over the same store to see
 * what a manager with empty caches recovers from the rows. A session row exists after
 * get_or_create, but its chat row is made when the first message arrives, so checks on chats come
 * after an append. The last tests cover the nesting depth of subagent keys and which tool messages
 * are left out of a loaded history.
 */
#include "agent/sessions/session_manager.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "db/store.h"

namespace orvo::agent {
namespace {

using test::StoreFixture;

// Reads one integer, with param bound to ?1. A failed query is recorded as a test failure and
// gives -1, which no expected count equals. The check is an EXPECT because gtest's ASSERT macros
// cannot be used in a function that returns a value.
std::int64_t scalar(db::Store& store, const std::string& sql, const std::string& param) {
    auto conn = store.get_conn();
    EXPECT_TRUE(conn);
    auto v = (*conn)->query_one(sql, {param}, [](const db::Row& r) { return r.get_i64(0); });
    EXPECT_TRUE(v) << (v ? "" : v.error().message);
    return v ? *v : -1;
}

// Reads one text column that may be absent. A failed query also returns nullopt, but is recorded
// as a failure first.
std::optional<std::string> text(db::Store& store, const std::string& sql, const std::string& param) {
    auto conn = store.get_conn();
    auto v = (*conn)->query_one(sql, {param}, [](const db::Row& r) { return r.get_opt_string(0); });
    EXPECT_TRUE(v) << (v ? "" : v.error().message);
    return v ? *v : std::nullopt;
}

// A session is identified by key and user together: "u1" twice gives one id, while the same key
// with an empty user gives a second session whose scope is "agent" instead of "user".
TEST(SessionManager, SameKeyAndUserGiveOneSessionScopedByUser) {
    StoreFixture f;
    auto a = f.sessions->get_or_create("agent:a1:web", "u1");
    auto b = f.sessions->get_or_create("agent:a1:web", "u1");
    auto c = f.sessions->get_or_create("agent:a1:web", "");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->id, b->id);
    EXPECT_NE(a->id, c->id);
    EXPECT_EQ(a->scope, "user");
    EXPECT_EQ(a->scope_id, "u1");
    EXPECT_EQ(c->scope, "agent");
    EXPECT_EQ(c->scope_id, "");
    EXPECT_EQ(a->id.size(), 36u);
    // A new key's chat is the key itself, created by the first message.
    EXPECT_EQ(text(*f.store, "SELECT active_chat_id FROM sessions WHERE id = ?1", a->id), "agent:a1:web");
    ASSERT_TRUE(f.sessions->append_message(a->id, "user", "hello", {}, {}, {}));
    EXPECT_EQ(text(*f.store, "SELECT title FROM chats WHERE id = ?1", "agent:a1:web"), "agent:a1:web");
    EXPECT_EQ(scalar(*f.store, "SELECT message_count FROM sessions WHERE id = ?1", a->id), 1);
}

// Inserting a counted message has separate effects: the chat is created if needed, the message is
// stored, and the session's count goes up. A refused message leaves the count alone but does not
// undo the chat.
TEST(SessionManager, ARefusedMessageIsNotCountedAndKeepsTheChatMadeForIt) {
    StoreFixture f;
    auto s = f.sessions->get_or_create("agent:a1:web", "");
    ASSERT_TRUE(s);
    auto first = f.sessions->append_message(s->id, "user", "hello", {}, {}, {});
    ASSERT_TRUE(first);
    // The same message id again, into a chat that does not exist yet.
    NewChatMessage again;
    // Reusing a stored id is what makes the insert fail; the unused chat id then shows whether the
    // chat outlives that failure.
    again.id = first->id;
    again.chat_id = "fresh-chat";
    again.role = "user";
    again.content = "twice";
    auto refused = f.sessions->store()->insert_counted_session_message(again, s->id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(scalar(*f.store, "SELECT message_count FROM sessions WHERE id = ?1", s->id), 1);
    EXPECT_EQ(scalar(*f.store, "SELECT COUNT(*) FROM chats WHERE id = ?1", "fresh-chat"), 1);
    // A new id in the chat left behind by the refusal is accepted, taking the count from 1 to 2.
    // The result carries count_error apart from the message, so a stored message and a failed
    // count can be told apart.
    auto counted = f.sessions->store()->insert_counted_session_message(
        NewChatMessage{"m-new", "fresh-chat", std::nullopt, "user", "once", std::nullopt, std::nullopt, std::nullopt, 1},
        s->id);
    ASSERT_TRUE(counted);
    EXPECT_FALSE(counted->count_error);
    EXPECT_EQ(counted->message.content, "once");
    EXPECT_EQ(scalar(*f.store, "SELECT message_count FROM sessions WHERE id = ?1", s->id), 2);
}

TEST(SessionManager, ThreadKeyIsPutBackOnItsThreadChat) {
    StoreFixture f;
    auto first = f.sessions->get_or_create("agent:a1:thread:t9", "");
    ASSERT_TRUE(first);
    {
        // The row is changed behind the manager's back to set up a wrong chat. The inner scope
        // releases the connection handle before the second manager uses the store.
        auto conn = f.store->get_conn();
        ASSERT_TRUE((*conn)->execute("UPDATE sessions SET active_chat_id = 'x' WHERE id = ?1", {first->id}));
    }
    SessionManager fresh(sqlite_session_store(f.store));  // empty caches
    auto again = fresh.get_or_create("agent:a1:thread:t9", "");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->active_chat_id, "x");  // the row as it was before the correction
    EXPECT_EQ(text(*f.store, "SELECT active_chat_id FROM sessions WHERE id = ?1", first->id), "t9");
    // The manager answers with the corrected chat, not with the "x" in the session it just
    // returned. Code that needs the current chat after get_or_create should ask resolve_chat_id.
    EXPECT_EQ(fresh.resolve_chat_id(first->id), "t9");
    // The chat id is all the text after the first ":thread:", later markers included. A key
    // without the marker is its own chat id.
    EXPECT_EQ(thread_chat_id("agent:a1:thread:t1:thread:t2"), "t1:thread:t2");
    EXPECT_EQ(thread_chat_id("agent:a1"), "agent:a1");
}

TEST(SessionManager, EmptyMessagesAreRefusedAndTokenEstimateCountsBytes) {
    StoreFixture f;
    auto s = f.sessions->get_or_create("k", "");
    ASSERT_TRUE(s);
    // "[]", "null" and no value at all each count as having no tool calls, and results of "null"
    // count as none, so with empty content nothing is left to store.
    for (auto calls : {std::optional<std::string>("[]"), std::optional<std::string>("null"),
                       std::optional<std::string>()}) {
        auto refused = f.sessions->append_message(s->id, "assistant", "", calls, std::string("null"), {});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "validation error: empty message");
    }
    // COALESCE lets a count that is still NULL read as 0, so the check holds for either starting
    // value.
    EXPECT_EQ(scalar(*f.store, "SELECT COALESCE(message_count, 0) FROM sessions WHERE id = ?1", s->id), 0);

    // Tool calls alone make a message non-empty, and their bytes enter the estimate: 10 bytes give
    // 2 and the 7 bytes of content below give 1, which fits division by four rounded down.
    auto with_calls = f.sessions->append_message(s->id, "assistant", "", std::string("0123456789"), {}, {});
    ASSERT_TRUE(with_calls);
    EXPECT_EQ(with_calls->token_estimate, 2);
    auto seven = f.sessions->append_message(s->id, "user", "1234567", {}, {}, {});
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->token_estimate, 1);
    EXPECT_TRUE(seven->day_marker.has_value());
}

// A missing session row does not make the append fail. The chat id becomes "chat-" plus the
// session id, and the chat is created with that id as its title.
TEST(SessionManager, MessageOfASessionWithoutRowGoesToItsFallbackChat) {
    StoreFixture f;
    auto stored = f.sessions->append_message("no-such-session", "user", "hi", {}, {}, {});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->chat_id, "chat-no-such-session");
    EXPECT_EQ(text(*f.store, "SELECT title FROM chats WHERE id = ?1", "chat-no-such-session"),
              "chat-no-such-session");
}

TEST(SessionManager, SessionIdForKey) {
    StoreFixture f;
    auto s = f.sessions->get_or_create("agent:z", "u");
    ASSERT_TRUE(s);
    EXPECT_EQ(f.sessions->session_id_for_key("agent:z"), s->id);
    // With empty caches the id has to come from the session row. An unknown key gives an error
    // here, whereas get_or_create would make a session for it.
    SessionManager fresh(sqlite_session_store(f.store));
    EXPECT_EQ(fresh.session_id_for_key("agent:z"), s->id);
    auto missing = fresh.session_id_for_key("nobody");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "not found");
}

// The manager's caches are bounded: a session they no longer hold is read
// from its row again, and its messages still go to its chat under its key.
TEST(SessionManager, ASessionPastTheCacheBoundIsReadFromItsRow) {
    StoreFixture f;
    auto first = f.sessions->get_or_create("agent:a1:thread:t-first", "u");
    ASSERT_TRUE(first);
    // Taken before the loop, while the manager has just handled this session, as the value to
    // compare with afterwards.
    const auto first_chat = f.sessions->resolve_chat_id(first->id);
    // Fills the caches with 4100 made-up ids to push the first session out. The number has to stay
    // above the cache bound: if the bound is raised past it, the checks below could be answered
    // from memory and would prove nothing. The key lookup's result is dropped because these ids
    // have no session rows.
    for (int i = 0; i < 4100; ++i) {
        const auto id = "s" + std::to_string(i);
        f.sessions->remember_chat_id(id, "c" + std::to_string(i));
        (void)f.sessions->session_key_for_id(id);
    }
    EXPECT_EQ(f.sessions->resolve_chat_id(first->id), first_chat);
    EXPECT_EQ(f.sessions->session_key_for_id(first->id), "agent:a1:thread:t-first");
    EXPECT_EQ(f.sessions->session_id_for_key("agent:a1:thread:t-first"), first->id);
    auto stored = f.sessions->append_message(first->id, "user", "hi", {}, {}, {});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->chat_id, first_chat);
    // The session_name column shows that the append recovered the key as well as the chat id.
    EXPECT_EQ(text(*f.store, "SELECT session_name FROM chats WHERE id = ?1", first_chat), "agent:a1:thread:t-first");
}

TEST(SessionKeys, SubagentDepth) {
    // Depth is the number of "subagent:" markers, not of named subagents: the last key below has
    // two markers with no names and still gives 2.
    EXPECT_EQ(subagent_depth("agent:a:subagent:s1:subagent:s2"), 2u);
    EXPECT_EQ(subagent_depth("agent:a"), 0u);
    EXPECT_EQ(subagent_depth("subagent:subagent:"), 2u);
}

TEST(SessionHistory, OrphanedToolResultsAreLeftOut) {
    struct Row {
        std::string role;
        std::string content;
        std::optional<std::string> tool_calls;
        std::optional<std::string> tool_results;
        // Whether the row must come back from the load. Rows are stored as "m" plus their index,
        // so the expected ids follow from the table order.
        bool kept;
    };
    // A tool row stays if at least one of its results matches the string id of an assistant call
    // anywhere in the history, before or after it; one unmatched result beside a match does no
    // harm. An empty result list is dropped, while results that are absent or cannot be parsed are
    // kept. The id 7 appears both as a call and as a result, and still does not match.
    const std::vector<Row> rows = {
        {"user", "go", {}, {}, true},
        {"tool", "", {}, R"([{"tool_call_id":"later","content":"x"}])", true},  // answered by a later call
        {"assistant", "", R"([{"id":"later","name":"os","input":{}},{"id":7}])", {}, true},
        {"tool", "", {}, R"([{"tool_call_id":"nobody","content":"x"}])", false},
        {"tool", "", {}, "[]", false},
        {"tool", "", {}, "not json", true},
        {"tool", "", {}, R"([{"tool_call_id":7,"content":"x"}])", false},  // numbers never match
        {"Tool", "", {}, R"([{"tool_call_id":"nobody"}])", true},          // another role
        {"assistant", "", "not json", {}, true},
        {"tool", "", {}, R"([{"tool_call_id":"later"},{"tool_call_id":"nobody"}])", true},
        {"tool", "no results", {}, {}, true},
    };
    StoreFixture f;
    auto s = f.sessions->get_or_create("history", "");
    ASSERT_TRUE(s);
    {
        // Written straight to the table: the roles include one that the
        // message store refuses.
        auto conn = f.store->get_conn();
        // The chat id has to equal the session key, because a key without a thread marker uses
        // itself as its chat.
        ASSERT_TRUE((*conn)->execute("INSERT INTO chats (id, title) VALUES ('history', 'history')"));
        // Lets the row with the role "Tool" into the table. The setting belongs to the connection,
        // so it is switched back below before the handle is released.
        ASSERT_TRUE((*conn)->execute("PRAGMA ignore_check_constraints = ON"));
        int n = 0;
        for (const auto& r : rows) {
            ASSERT_TRUE((*conn)->execute(
                "INSERT INTO chat_messages (id, chat_id, role, content, tool_calls, tool_results, created_at) "
                "VALUES (?1, 'history', ?2, ?3, ?4, ?5, 100)",
                {"m" + std::to_string(n++), r.role, r.content, r.tool_calls, r.tool_results}));
        }
        ASSERT_TRUE((*conn)->execute("PRAGMA ignore_check_constraints = OFF"));
    }
    auto loaded = get_session_messages(*f.sessions, s->id);
    ASSERT_TRUE(loaded);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kept) expected.push_back("m" + std::to_string(i));
    }
    // Order is compared as well as content. All rows share one created_at, and sorting by id as
    // text would put "m10" before "m2", so such a tie-break would fail here.
    std::vector<std::string> got;
    for (const auto& m : *loaded) got.push_back(m.id);
    EXPECT_EQ(got, expected);  // equal times keep insertion order
}

}  // namespace
}  // namespace orvo::agent
