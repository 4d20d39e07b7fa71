// Sessions on a migrated database: get-or-create with its conflict rule,
// the defaults a new row reads back with, the two resets, the setters and
// their time stamps, the chat id rule, listing and the client JSON.
#include <gtest/gtest.h>

#include <functional>

#include "core/json_write.h"
#include "db/session_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using types::CoreError;

// The helpers report a failed call as a non-fatal test failure and hand back an empty Session, so
// a test carries on and its later comparisons fail too instead of reading a value that is not
// there.
class SessionQueries : public QueryTest {
protected:
    // A helper that returns a value cannot use ASSERT, which needs a void function, so it checks
    // with EXPECT and then tests r again before dereferencing. The streamed error text is
    // evaluated only when the check fails, so error() is not asked of a successful result.
    Session must_create(std::string_view id, std::string_view name, std::string_view scope = "global",
                        std::string_view scope_id = "") {
        auto r = create_session(store(), id, name, scope, scope_id);
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? *r : Session{};
    }
    // Two layers have to be opened: the result says whether the read worked, the optional inside
    // it whether the row exists. That is why the value is taken with two stars, and only after
    // both layers have been tested.
    Session must_get(std::string_view id) {
        auto r = get_session(store(), id);
        EXPECT_TRUE(r) << r.error().to_string();
        EXPECT_TRUE(r && r->has_value()) << id;
        return r && r->has_value() ? **r : Session{};
    }
};

TEST_F(SessionQueries, ANewSessionReadsBackWithTheTableDefaults) {
    Session s = must_create("s1", "agent:a:main", "agent", "a");
    // The creation time is not known beforehand, so it is copied from the returned row. Expecting
    // the same number in updated_at checks that a new row gets one stamp for both columns. Members
    // left out of the initialiser keep their defaults.
    Session expected{.id = "s1",
                     .name = "agent:a:main",
                     .scope = "agent",
                     .scope_id = "a",
                     .token_count = 0,
                     .message_count = 0,
                     .created_at = s.created_at,
                     .updated_at = s.created_at,
                     .compaction_count = 0,
                     .send_policy = "allow",
                     .last_embedded_message_id = 0,
                     .last_summarized_count = 0};
    EXPECT_EQ(s, expected);
    // The comparison above takes created_at from the row itself, so it would pass with a zero
    // stamp; this bound rules that out.
    EXPECT_GT(s.created_at, 1'600'000'000);
    // The session returned by the create call has to match what a separate read finds in the
    // table.
    EXPECT_EQ(must_get("s1"), s);
}

TEST_F(SessionQueries, CreatingTheSameKeyAgainReturnsTheFirstRowWithOnlyUpdatedAtRenewed) {
    must_create("first", "k", "agent", "a");
    // Both stamps go far into the past so that a renewal shows without waiting for the clock. The
    // other columns get marks that a replaced or freshly inserted row would not carry.
    sql("UPDATE sessions SET created_at = 100, updated_at = 100, summary = 'sum', token_count = 7, "
        "active_chat_id = 'chat-x' WHERE id = 'first'");
    Session again = must_create("second", "k", "agent", "a");
    // The id asked for, "second", is dropped: the key is already taken, so the caller gets the
    // stored id and must go on with that one.
    EXPECT_EQ(again.id, "first");
    EXPECT_EQ(again.summary, "sum");
    EXPECT_EQ(again.token_count, 7);
    EXPECT_EQ(again.active_chat_id, "chat-x");
    // Only updated_at moves: created_at stays at 100 while updated_at must rise above it.
    EXPECT_EQ(again.created_at, 100);
    EXPECT_GT(again.updated_at, 100);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);

    // Another scope id is another session.
    EXPECT_EQ(must_create("third", "k", "agent", "b").id, "third");

    // A taken id with another key is a real conflict.
    auto clash = create_session(store(), "first", "other", "agent", "a");
    // The get-or-create rule covers a repeated name, scope and scope id. Here the name differs, so
    // there is no row to return, and the duplicate id comes back as a database error.
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(clash.error().message(), "UNIQUE constraint failed: sessions.id");
}

TEST_F(SessionQueries, MissingSessionsAreAbsentExceptForTheActiveTask) {
    auto by_id = get_session(store(), "nope");
    ASSERT_TRUE(by_id);
    // Absence is not an error for the two lookups: the result succeeds and holds an empty
    // optional.
    EXPECT_FALSE(by_id->has_value());
    auto by_name = get_session_by_name(store(), "nope");
    ASSERT_TRUE(by_name);
    EXPECT_FALSE(by_name->has_value());
    auto task = get_session_active_task(store(), "nope");
    // An existing session without a task reads as an empty string, so a missing session has to be
    // told apart by an error.
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().message(), "Query returned no rows");
    // Updates that match no row still succeed, so a caller cannot learn from them whether the
    // session exists.
    EXPECT_TRUE(reset_session(store(), "nope"));
    EXPECT_TRUE(set_session_active_task(store(), "nope", "x"));
}

TEST_F(SessionQueries, FindsASessionByItsKey) {
    must_create("s1", "agent:a:main");
    must_create("s2", "agent:b:main");
    auto r = get_session_by_name(store(), "agent:b:main");
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->id, "s2");
}

TEST_F(SessionQueries, ActiveTaskIsEmptyUntilSetAndAfterClearing) {
    must_create("s", "k");
    struct Step {
        std::function<types::Result<void>()> action;
        const char* expected;
    };
    // The steps run in order on one row, each starting from the state the previous one left. The
    // first does nothing, so it reads the value of a new row. Setting an empty task and clearing
    // the task read the same through this getter.
    const std::vector<Step> steps = {
        {[] { return types::Result<void>{}; }, ""},
        {[&] { return set_session_active_task(store(), "s", "ship the release"); }, "ship the release"},
        {[&] { return set_session_active_task(store(), "s", ""); }, ""},
        {[&] { return set_session_active_task(store(), "s", "again"); }, "again"},
        {[&] { return clear_session_active_task(store(), "s"); }, ""},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(step.action());
        auto task = get_session_active_task(store(), "s");
        ASSERT_TRUE(task) << task.error().to_string();
        EXPECT_EQ(*task, step.expected);
    }
}

TEST_F(SessionQueries, ChatIdIsTheActiveChatElseTheName) {
    must_create("with-chat", "key-a");
    ASSERT_TRUE(set_session_active_chat_id(store(), "with-chat", "chat-7"));
    must_create("empty-chat", "key-b");
    ASSERT_TRUE(set_session_active_chat_id(store(), "empty-chat", ""));
    must_create("named", "key-c");
    must_create("unnamed", "key-d");
    // The name is set to NULL by SQL because the create helper takes a string and cannot express a
    // missing name.
    sql("UPDATE sessions SET name = NULL WHERE id = 'unnamed'");
    must_create("broken", "key-e");
    // SQLite keeps text that it cannot convert even in an integer column, so the row is stored but
    // fails when it is read as a Session.
    sql("UPDATE sessions SET token_count = 'many' WHERE id = 'broken'");

    struct Case {
        const char* id;
        std::optional<std::string> chat_id;
        const char* or_default;
    };
    // An empty chat id is still a set one: "empty-chat" gives "" and does not fall back to its
    // name "key-b". The name counts only when no chat id is stored, and "chat-" plus the session
    // id only when neither gives a value.
    const std::vector<Case> cases = {
        {"with-chat", "chat-7", "chat-7"},
        {"empty-chat", "", ""},
        {"named", "key-c", "key-c"},
        {"unnamed", std::nullopt, "chat-unnamed"},
        {"missing", std::nullopt, "chat-missing"},
        {"broken", std::nullopt, "chat-broken"},  // an unreadable row counts as none
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(get_session_chat_id(store(), c.id), c.chat_id);
        EXPECT_EQ(session_chat_id_or_default(store(), c.id), c.or_default);
    }
}

TEST_F(SessionQueries, AValueOfTheWrongStorageClassFailsTheRead) {
    must_create("s", "k");
    sql("UPDATE sessions SET token_count = 'many' WHERE id = 's'");
    auto r = get_session(store(), "s");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
    // The message is checked at both ends and the column index between them is left open, so the
    // position of token_count in the query may change.
    EXPECT_TRUE(r.error().message().starts_with("Invalid column type Text at index: "));
    EXPECT_TRUE(r.error().message().ends_with(", name: token_count"));

    // One unreadable row fails the whole listing; it is not skipped, so a caller does not get a
    // shortened list that looks complete.
    auto list = list_sessions(store(), 50, 0);
    ASSERT_FALSE(list);
}

TEST_F(SessionQueries, TheTwoResetsClearDifferentColumns) {
    must_create("s", "k");
    // Every column named here gets a value that differs from its cleared state, so a column that a
    // reset touches can be told from one that it leaves alone.
    const char* fill =
        "UPDATE sessions SET message_count = 5, token_count = 6, summary = 'sum', last_compacted_at = 7, "
        "compaction_count = 8, memory_flush_at = 9, memory_flush_compaction_count = 10, active_task = 'task', "
        "last_summarized_count = 11, work_tasks = '[1]', metadata = '{}', custom_label = 'lbl', "
        "last_embedded_message_id = 12, active_chat_id = 'chat', created_at = 100, updated_at = 100 WHERE id = 's'";

    sql(fill);
    ASSERT_TRUE(reset_session(store(), "s"));
    Session a = must_get("s");
    EXPECT_EQ(a.message_count, 0);
    EXPECT_EQ(a.token_count, 0);
    EXPECT_EQ(a.summary, std::nullopt);
    EXPECT_EQ(a.last_compacted_at, std::nullopt);
    EXPECT_EQ(a.active_task, std::nullopt);
    EXPECT_EQ(a.compaction_count, 0);
    EXPECT_EQ(a.memory_flush_at, std::nullopt);
    EXPECT_EQ(a.memory_flush_compaction_count, std::nullopt);
    // The summary count and the work tasks survive this reset, while the compaction count and the
    // two flush columns above are cleared. The conversation reset below does the reverse with
    // these five.
    EXPECT_EQ(a.last_summarized_count, 11);
    EXPECT_EQ(a.work_tasks, "[1]");

    // The row is filled again because the first reset has already cleared columns that the second
    // one is expected to keep, such as the compaction count of 8.
    sql(fill);
    ASSERT_TRUE(reset_session_conversation(store(), "s"));
    Session b = must_get("s");
    EXPECT_EQ(b.message_count, 0);
    EXPECT_EQ(b.token_count, 0);
    EXPECT_EQ(b.summary, std::nullopt);
    EXPECT_EQ(b.last_compacted_at, std::nullopt);
    EXPECT_EQ(b.active_task, std::nullopt);
    EXPECT_EQ(b.compaction_count, 8);
    EXPECT_EQ(b.memory_flush_at, 9);
    EXPECT_EQ(b.memory_flush_compaction_count, 10);
    EXPECT_EQ(b.last_summarized_count, 0);
    EXPECT_EQ(b.work_tasks, std::nullopt);

    // These columns are outside both resets. The update stamp has to move in both cases, while the
    // creation stamp stays at 100.
    for (const Session* s : {&a, &b}) {
        EXPECT_EQ(s->metadata, "{}");
        EXPECT_EQ(s->custom_label, "lbl");
        EXPECT_EQ(s->last_embedded_message_id, 12);
        EXPECT_EQ(s->active_chat_id, "chat");
        EXPECT_EQ(s->created_at, 100);
        EXPECT_GT(s->updated_at, 100);
    }
}

TEST_F(SessionQueries, EveryUpdateMovesTheSessionToTheFrontOfTheList) {
    struct Case {
        const char* name;
        std::function<types::Result<void>()> update;
        std::function<void(const Session&)> check;
    };
    // The lambdas only describe the calls. They run inside the loop below, which is why the table
    // can be built before session "s" exists.
    const std::vector<Case> cases = {
        {"summary", [&] { return update_session_summary(store(), "s", ""); },
         [](const Session& s) {
             EXPECT_EQ(s.summary, "");  // empty, not NULL
             // A failed ASSERT in this lambda leaves just the lambda, which is enough to keep the
             // next line from dereferencing an empty optional; the loop over the cases goes on.
             ASSERT_TRUE(s.last_compacted_at);
             EXPECT_GT(*s.last_compacted_at, 100);
         }},
        {"active task", [&] { return set_session_active_task(store(), "s", "t"); },
         [](const Session& s) { EXPECT_EQ(s.active_task, "t"); }},
        {"clear task", [&] { return clear_session_active_task(store(), "s"); },
         [](const Session& s) { EXPECT_EQ(s.active_task, std::nullopt); }},
        {"active chat", [&] { return set_session_active_chat_id(store(), "s", "c9"); },
         [](const Session& s) { EXPECT_EQ(s.active_chat_id, "c9"); }},
        {"flush tracking", [&] { return update_memory_flush_tracking(store(), "s", 4); },
         [](const Session& s) {
             EXPECT_EQ(s.memory_flush_compaction_count, 4);
             ASSERT_TRUE(s.memory_flush_at);
             EXPECT_GT(*s.memory_flush_at, 100);
         }},
        {"embedded id", [&] { return update_last_embedded_message_id(store(), "s", 77); },
         [](const Session& s) { EXPECT_EQ(s.last_embedded_message_id, 77); }},
        {"reset", [&] { return reset_session(store(), "s"); }, [](const Session&) {}},
        {"reset conversation", [&] { return reset_session_conversation(store(), "s"); }, [](const Session&) {}},
    };
    must_create("s", "k1");
    must_create("other", "k2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with "s" at 100, behind "other" at 200, so being listed first
        // afterwards can only come from the update. The old task gives the clearing case something
        // to remove.
        sql("UPDATE sessions SET created_at = 100, updated_at = 100, active_task = 'old' WHERE id = 's'");
        sql("UPDATE sessions SET updated_at = 200 WHERE id = 'other'");
        ASSERT_TRUE(c.update());
        Session s = must_get("s");
        EXPECT_EQ(s.created_at, 100);
        // Comparing with 200 and not 100 shows that the new stamp also passes the other session.
        EXPECT_GT(s.updated_at, 200);
        c.check(s);
        auto list = list_sessions(store(), 50, 0);
        ASSERT_TRUE(list && list->size() == 2);
        EXPECT_EQ((*list)[0].id, "s");
    }
}

TEST_F(SessionQueries, ListingHonoursLimitAndOffset) {
    for (int i = 0; i < 5; ++i) {
        std::string id = "s" + std::to_string(i);
        must_create(id, "k" + std::to_string(i));
        // The stamps become 100 to 104, so the order of the list does not depend on how fast the
        // rows were created. The newest comes first: s4 at 104, down to s0 at 100.
        sql("UPDATE sessions SET updated_at = ?2 WHERE id = ?1", {id, 100 + i});
    }
    struct Case {
        std::int64_t limit;
        std::int64_t offset;
        std::vector<std::string> ids;
    };
    // The offset skips from the newest end. With 2 and 1, s4 is skipped and s3 and s2 are
    // returned; with -1 and 3, s4, s3 and s2 are skipped and the rest follows. An offset past the
    // last row gives an empty list and no error.
    const std::vector<Case> cases = {
        {50, 0, {"s4", "s3", "s2", "s1", "s0"}},
        {2, 1, {"s3", "s2"}},
        {0, 0, {}},
        {10, 5, {}},
        {-1, 3, {"s1", "s0"}},  // a negative limit is no limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit << "/" << c.offset);
        auto r = list_sessions(store(), c.limit, c.offset);
        ASSERT_TRUE(r) << r.error().to_string();
        std::vector<std::string> got;
        for (auto& s : *r) got.push_back(s.id);
        EXPECT_EQ(got, c.ids);
    }
}

TEST_F(SessionQueries, ClientJsonHasAllTwentySixMembersWithNulls) {
    // Most members are left unset on purpose: they must appear as null and not be dropped. The
    // comparison is on the text, so the order of the members and their camel-case spelling are
    // fixed as well.
    Session s{.id = "s", .name = "k", .token_count = 3, .created_at = 1, .updated_at = 2, .send_policy = "allow"};
    EXPECT_EQ(to_json_text(s),
              R"({"id":"s","name":"k","scope":null,"scopeId":null,"summary":null,"tokenCount":3,)"
              R"("messageCount":null,"lastCompactedAt":null,"metadata":null,"createdAt":1,"updatedAt":2,)"
              R"("compactionCount":null,"memoryFlushAt":null,"memoryFlushCompactionCount":null,)"
              R"("sendPolicy":"allow","modelOverride":null,"providerOverride":null,"authProfileOverride":null,)"
              R"("authProfileOverrideSource":null,"verboseLevel":null,"customLabel":null,)"
              R"("lastEmbeddedMessageId":null,"activeTask":null,"lastSummarizedCount":null,"workTasks":null,)"
              R"("activeChatId":null})");
}

}  // namespace
}  // namespace orvo::db::test
