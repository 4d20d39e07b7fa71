// Chats and chat messages on a migrated database: the row readers and their
// failure texts, creation and conflicts, the append that creates its chat,
// ordering of same-second messages, edits, cuts, deletes with their cascade,
// the artifacts member and the client JSON forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/chat_queries.h"
#include "chat_rows_fixture.h"

namespace orvo::db::test {
namespace {

using types::CoreError;

// Two readers on top of the chat rows fixture: one shows a chat's history, the other asks the
// full-text index. A write has to reach both the messages table and its index, so tests that
// change or delete text check each of them. Rows that need a fixed time or an unusual state are
// written directly through add and sql.
class ChatQueries : public ChatRowsTest {
protected:
    // Keeps the order of the query, so comparing the result also checks the sorting. After a
    // failed call the EXPECT has already marked the test as failed and the list is empty.
    std::vector<std::string> ids(std::string_view chat_id) {
        auto r = get_chat_messages(store(), chat_id);
        EXPECT_TRUE(r) << r.error().to_string();
        std::vector<std::string> out;
        if (r)
            for (auto& m : *r) out.push_back(m.id);
        return out;
    }

    // Hits arrive ranked, not by time. The callers here expect at most one hit, so the rank does
    // not matter to them.
    std::vector<std::string> search_ids(std::string_view query) {
        auto r = search_chat_messages(store(), query, 20);
        EXPECT_TRUE(r) << r.error().to_string();
        std::vector<std::string> out;
        if (r)
            for (auto& h : *r) out.push_back(h.id);
        return out;
    }
};

using Strings = std::vector<std::string>;

// ---- row readers ----

struct ReaderCase {
    const char* select;  // a one-row SELECT that stands in for a chats row
    // The chat reader test compares this as a prefix of the message, the message reader test in
    // full.
    const char* error;   // empty: the row reads
};

// Columns are found by name, in any letter case, and extra ones are ignored. Nothing is converted:
// the text '1' is refused as a time and so is 2.5. title_custom takes an integer other than 0 and
// 1, as the 7 shows, but not null. The index in the failure text is the zero-based position in the
// SELECT, so title as the second column is index 1.
TEST_F(ChatQueries, ChatReaderAcceptsOnlyTheStorageClassOfEachField) {
    const std::vector<ReaderCase> cases = {
        {"SELECT 'c' AS id, 't' AS title, 1 AS created_at, 2 AS updated_at, NULL AS user_id, "
         "NULL AS session_name, 0 AS title_custom",
         ""},
        {"SELECT 'c' AS ID, 't' AS Title, 1 AS CREATED_AT, 2 AS updated_at, 'u' AS user_id, "
         "'s' AS session_name, 7 AS title_custom, 'x' AS extra",
         ""},
        {"SELECT 'c' AS id, NULL AS title, 1 AS created_at, 2 AS updated_at, NULL AS user_id, "
         "NULL AS session_name, 0 AS title_custom",
         "Invalid column type Null at index: 1, name: title"},
        {"SELECT 'c' AS id, 't' AS title, '1' AS created_at, 2 AS updated_at, NULL AS user_id, "
         "NULL AS session_name, 0 AS title_custom",
         "Invalid column type Text at index: 2, name: created_at"},
        {"SELECT 'c' AS id, 't' AS title, 1 AS created_at, 2.5 AS updated_at, NULL AS user_id, "
         "NULL AS session_name, 0 AS title_custom",
         "Invalid column type Real at index: 3, name: updated_at"},
        {"SELECT 'c' AS id, 't' AS title, 1 AS created_at, 2 AS updated_at, 5 AS user_id, "
         "NULL AS session_name, 0 AS title_custom",
         "Invalid column type Integer at index: 4, name: user_id"},
        {"SELECT 'c' AS id, 't' AS title, 1 AS created_at, 2 AS updated_at, NULL AS user_id, "
         "NULL AS session_name, 'yes' AS title_custom",
         "Invalid column type Text at index: 6, name: title_custom"},
        {"SELECT 'c' AS id, 't' AS title, 1 AS created_at, 2 AS updated_at, NULL AS user_id, "
         "NULL AS session_name, NULL AS title_custom",
         "Invalid column type Null at index: 6, name: title_custom"},
        {"SELECT 'c' AS id, 't' AS title, 1 AS created_at, 2 AS updated_at, NULL AS user_id, 0 AS title_custom",
         "Invalid column name: session_name"},
        {"SELECT 'c' AS id, CAST(X'FF' AS TEXT) AS title, 1 AS created_at, 2 AS updated_at, NULL AS user_id, "
         "NULL AS session_name, 0 AS title_custom",
         "Conversion error from type Text at index: 1, "},
    };
    auto conn = get_conn(store());
    ASSERT_TRUE(conn);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.select);
        auto r = query_chat_row(**conn, c.select, {});
        if (std::string_view(c.error).empty()) {
            ASSERT_TRUE(r) << r.error().message;
            ASSERT_TRUE(r->has_value());
        } else {
            ASSERT_FALSE(r);
            // Only the start is compared because the conversion error goes on with a detail that
            // the table does not fix. A message shorter than the prefix simply compares unequal.
            EXPECT_EQ(r.error().message.substr(0, std::string_view(c.error).size()), c.error);
        }
    }
}

// The SELECT puts _rn in front and leaves html out, so the reader can depend neither on positions
// nor on html being there.
TEST_F(ChatQueries, MessageReaderTakesAnySelectWithTheColumnsAndNoHtml) {
    auto conn = get_conn(store());
    ASSERT_TRUE(conn);
    const char* select =
        "SELECT 99 AS _rn, 'm' AS id, 'c' AS chat_id, 'user' AS role, '' AS content, NULL AS metadata, "
        "5 AS created_at, NULL AS day_marker, '[]' AS tool_calls, NULL AS tool_results, 12 AS token_estimate";
    auto r = query_chat_message_row(**conn, select, {});
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_TRUE(r->has_value());
    // Members not named here keep their defaults, so the comparison also requires metadata,
    // day_marker, tool_results and html to be absent. tool_calls is handed on as the stored text.
    EXPECT_EQ(**r, (ChatMessage{.id = "m", .chat_id = "c", .role = "user", .content = "", .created_at = 5,
                                .tool_calls = "[]", .token_estimate = 12}));

    // A fraction is refused for token_estimate instead of being cut to 1. A column that accepts
    // null still has to be part of the SELECT: leaving out day_marker is an error, not a null.
    const std::vector<ReaderCase> bad = {
        {"SELECT 'm' AS id, 'c' AS chat_id, 'user' AS role, 'x' AS content, NULL AS metadata, 5 AS created_at, "
         "NULL AS day_marker, NULL AS tool_calls, NULL AS tool_results, 1.5 AS token_estimate",
         "Invalid column type Real at index: 9, name: token_estimate"},
        {"SELECT 'm' AS id, 'c' AS chat_id, 'user' AS role, 'x' AS content, X'00' AS metadata, 5 AS created_at, "
         "NULL AS day_marker, NULL AS tool_calls, NULL AS tool_results, NULL AS token_estimate",
         "Invalid column type Blob at index: 4, name: metadata"},
        {"SELECT 'm' AS id, 'c' AS chat_id, 'user' AS role, 'x' AS content, NULL AS metadata, 5 AS created_at, "
         "NULL AS tool_calls, NULL AS tool_results, NULL AS token_estimate",
         "Invalid column name: day_marker"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.select);
        auto b = query_chat_message_row(**conn, c.select, {});
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error().message, c.error);
    }
}

// The readers work on statements written elsewhere, as long as the SELECT delivers their columns.
// collect_chat_messages runs the bound statement to its end and keeps the statement's own order,
// here newest first: m3, then m1.
TEST_F(ChatQueries, HandlersCanMapTheirOwnStatementsWithTheReaders) {
    add("c", "m1", "user", "one", 100);
    add("c", "m2", "assistant", "two", 101);
    add("c", "m3", "user", "three", 102);
    auto conn = get_conn(store());
    ASSERT_TRUE(conn);
    auto stmt = (*conn)->prepare("SELECT *, 1 AS extra FROM chat_messages WHERE chat_id = ?1 AND role = ?2 "
                                 "ORDER BY rowid DESC");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_params({"c", "user"}));
    auto list = collect_chat_messages(*stmt);
    ASSERT_TRUE(list) << list.error().message;
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "m3");
    EXPECT_EQ((*list)[1].content, "one");

    // The number of values has to match the placeholders. Without this check SQLite would treat
    // the unbound ?1 as null, and the query would quietly find nothing.
    auto wrong = query_chat_row(**conn, "SELECT * FROM chats WHERE id = ?1", {});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "Wrong number of parameters passed to query. Got 0, needed 1");
}

TEST_F(ChatQueries, NoConnectionMeansNoStatementAndThePoolsText) {
    StoreOptions tight;
    // Both connections of this pool are held below, so the next call waits for half a second and
    // then gives up. The short timeout keeps the test quick.
    tight.pool.max_size = 2;
    tight.pool.connection_timeout = std::chrono::milliseconds(500);
    auto small = must_open(path(), tight);
    ASSERT_NE(small, nullptr);
    auto held = get_conn(*small);
    auto held_too = get_conn(*small);
    ASSERT_TRUE(held && held_too);
    auto r = create_chat_with_title(*small, "never", "N");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(r.error().message(), "failed to get connection: timed out waiting for connection");
    // The handles go back before the check, which runs on the fixture's own store and looks for a
    // row that the failed call might have left.
    held->release();
    held_too->release();
    auto chat = get_chat(store(), "never");
    ASSERT_TRUE(chat);
    EXPECT_FALSE(chat->has_value());
}

// m3 is the newest, so two readable rows precede the bad one. They are not handed out: the caller
// gets a complete list or a failure, never a part.
TEST_F(ChatQueries, AnUnreadableRowFailsTheWholeListAsADatabaseError) {
    add("c1", "m1", "user", "one", 100);
    add("c1", "m2", "assistant", "two", 101);
    add("c1", "m3", "user", "three", 102);
    // A blob keeps its storage class in a TEXT column.
    sql("UPDATE chat_messages SET content = X'00' WHERE id = 'm3'");
    auto r = get_chat_messages(store(), "c1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(r.error().message(), "Invalid column type Blob at index: 3, name: content");
    // message() is the bare text; to_string() puts the kind in front of it.
    EXPECT_EQ(r.error().to_string(), "database error: Invalid column type Blob at index: 3, name: content");
}

// SQLite lets a text that is not a number into an integer column, so the write succeeds and the
// failure comes on reading. The test does not fix the column's position in the query, hence the
// check of both ends of the text.
TEST_F(ChatQueries, AStoredFlagThatIsNotAnIntegerFailsTheChatRead) {
    ASSERT_TRUE(create_chat_with_title(store(), "c1", "T"));
    sql("UPDATE chats SET title_custom = 'yes' WHERE id = 'c1'");
    auto r = get_chat(store(), "c1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("Invalid column type Text at index: "));
    EXPECT_TRUE(r.error().message().ends_with(", name: title_custom"));
}

// ---- chats ----

TEST_F(ChatQueries, CreatedChatsCarryWhatSqlFilledIn) {
    // No time is passed in; the returned chat carries the times that the insert filled in, and
    // both are equal on a new chat.
    auto a = create_chat(store(), "a", "agent:x:1", "Plan", "u1");
    ASSERT_TRUE(a) << a.error().to_string();
    EXPECT_EQ(a->id, "a");
    EXPECT_EQ(a->title, "Plan");
    EXPECT_EQ(a->session_name, "agent:x:1");
    EXPECT_EQ(a->user_id, "u1");
    EXPECT_FALSE(a->title_custom);
    EXPECT_GT(a->created_at, 1'600'000'000);
    EXPECT_EQ(a->created_at, a->updated_at);

    auto b = create_chat_with_title(store(), "b", "Notes");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->user_id, std::nullopt);
    EXPECT_EQ(b->session_name, std::nullopt);

    // One user may own several companion chats: the second call neither fails nor returns the
    // first chat. The title is fixed, and the caller supplies only the id and the user.
    auto c1 = create_companion_chat(store(), "c1", "companion-default");
    auto c2 = create_companion_chat(store(), "c2", "companion-default");
    ASSERT_TRUE(c1) << c1.error().to_string();
    ASSERT_TRUE(c2) << c2.error().to_string();
    EXPECT_EQ(c2->title, "Companion");
    EXPECT_EQ(c2->user_id, "companion-default");

    // A second read must give the very same value, so the chat that create_chat returns can be
    // used without reading it back.
    auto again = get_chat(store(), "a");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *a);
}

// The calls in the table run while it is being built, in the order written, and rely on chat a and
// message m1 stored just before. Each of them is expected to fail and so leaves nothing behind for
// the next.
TEST_F(ChatQueries, DuplicateIdsAndMissingChatsFailWithSqlitesConstraintText) {
    ASSERT_TRUE(create_chat_with_title(store(), "a", "A"));
    ASSERT_TRUE(create_chat_message(store(), "m1", "a", "user", "hi", std::nullopt));
    struct Case {
        const char* name;
        types::Result<void> result;
        const char* text;
    };
    // The calls return different value types. Dropping the value and keeping the error lets them
    // share one table.
    auto drop = [](auto r) -> types::Result<void> {
        if (!r) return std::unexpected(r.error());
        return {};
    };
    const std::vector<Case> cases = {
        {"chat id", drop(create_chat(store(), "a", "s", "t", std::nullopt)), "UNIQUE constraint failed: chats.id"},
        {"companion id", drop(create_companion_chat(store(), "a", "u")), "UNIQUE constraint failed: chats.id"},
        {"message id", drop(create_chat_message(store(), "m1", "a", "user", "x", std::nullopt)),
         "UNIQUE constraint failed: chat_messages.id"},
        {"unknown chat", drop(create_chat_message(store(), "m2", "nope", "user", "x", std::nullopt)),
         "FOREIGN KEY constraint failed"},
        {"bad role", drop(create_chat_message(store(), "m3", "a", "robot", "x", std::nullopt)),
         "CHECK constraint failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().kind(), CoreError::Kind::Database);
        // SQLite adds details, such as the expression of a failed CHECK, so the text is compared
        // as a prefix.
        EXPECT_TRUE(c.result.error().message().starts_with(c.text)) << c.result.error().message();
    }
}

// No match is not an error. Reads succeed with an absent value or an empty list, and the rename,
// update and deletes succeed without telling that they changed nothing, so a caller that needs to
// know has to look the row up itself.
TEST_F(ChatQueries, MissingRowsAreAbsentAndUnmatchedWritesSucceed) {
    auto chat = get_chat(store(), "nope");
    ASSERT_TRUE(chat);
    EXPECT_FALSE(chat->has_value());
    auto latest = get_latest_chat_for_user(store(), "nobody");
    ASSERT_TRUE(latest);
    EXPECT_FALSE(latest->has_value());
    auto last = get_last_assistant_message_id(store(), "nope");
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->has_value());
    EXPECT_TRUE(rename_chat(store(), "nope", "t", true));
    EXPECT_TRUE(update_chat_message(store(), "nope", "x", std::nullopt));
    EXPECT_TRUE(delete_chat(store(), "nope"));
    EXPECT_TRUE(delete_chat_messages(store(), "nope"));
    EXPECT_TRUE(delete_chat_messages_after(store(), "nope", "nope"));
    auto messages = get_chat_messages(store(), "nope");
    ASSERT_TRUE(messages);
    EXPECT_TRUE(messages->empty());
}

// updated_at is set against the order of creation: old was created first but has 200, and new only
// 100. other has the highest time, 300, and belongs to u2, so it would win if the user were not
// checked.
TEST_F(ChatQueries, LatestChatForUserIsTheMostRecentlyUpdatedOne) {
    ASSERT_TRUE(create_companion_chat(store(), "old", "u1"));
    ASSERT_TRUE(create_companion_chat(store(), "new", "u1"));
    ASSERT_TRUE(create_companion_chat(store(), "other", "u2"));
    sql("UPDATE chats SET updated_at = 100 WHERE id = 'new'");
    sql("UPDATE chats SET updated_at = 200 WHERE id = 'old'");
    sql("UPDATE chats SET updated_at = 300 WHERE id = 'other'");
    auto r = get_latest_chat_for_user(store(), "u1");
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->id, "old");
}

// The times are moved back to 100 because a rename in the same second as the creation would leave
// updated_at looking unchanged. The second round passes false after a true one, which shows that
// the flag follows the argument and can be cleared again.
TEST_F(ChatQueries, RenameSetsTitleAndFlagAndMovesUpdatedAt) {
    ASSERT_TRUE(create_chat_with_title(store(), "a", "A"));
    sql("UPDATE chats SET created_at = 100, updated_at = 100 WHERE id = 'a'");
    for (bool custom : {true, false}) {
        ASSERT_TRUE(rename_chat(store(), "a", custom ? "Mine" : "Auto", custom));
        auto chat = get_chat(store(), "a");
        ASSERT_TRUE(chat && chat->has_value());
        EXPECT_EQ((*chat)->title, custom ? "Mine" : "Auto");
        EXPECT_EQ((*chat)->title_custom, custom);
        EXPECT_EQ((*chat)->created_at, 100);
        EXPECT_GT((*chat)->updated_at, 100);
    }
}

// All three messages contain zebra. The count covers the table and the search covers the index,
// where only b1 may remain.
TEST_F(ChatQueries, DeletingAChatTakesItsMessagesAndTheirIndexEntries) {
    add("a", "a1", "user", "zebra crossing", 100);
    add("a", "a2", "assistant", "zebra stripes", 101);
    add("b", "b1", "user", "zebra too", 102);
    ASSERT_TRUE(delete_chat(store(), "a"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'a'"), 0);
    EXPECT_EQ(search_ids("zebra"), Strings{"b1"});
}

// ---- messages ----

TEST_F(ChatQueries, AppendCreatesAMissingChatTitledWithItsId) {
    // The chat does not exist yet, so it has to be inserted before the message, or the foreign key
    // would refuse the row. The last argument becomes the session name, and user_id stays absent.
    auto m = append_chat_message(store(), "m1", "agent:x:main", "assistant", "hello", R"([{"id":"t1"}])",
                                 std::nullopt, 42, R"({"voice":true})", "agent:x:main");
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->chat_id, "agent:x:main");
    EXPECT_EQ(m->tool_calls, R"([{"id":"t1"}])");
    EXPECT_EQ(m->tool_results, std::nullopt);
    EXPECT_EQ(m->token_estimate, 42);
    EXPECT_EQ(m->metadata, R"({"voice":true})");
    // append stamps the message with the local calendar day, not the UTC one.
    EXPECT_EQ(m->day_marker, text("SELECT date('now', 'localtime')"));
    EXPECT_EQ(m->html, std::nullopt);

    auto chat = get_chat(store(), "agent:x:main");
    ASSERT_TRUE(chat && chat->has_value());
    EXPECT_EQ((*chat)->title, "agent:x:main");
    EXPECT_EQ((*chat)->session_name, "agent:x:main");
    EXPECT_EQ((*chat)->user_id, std::nullopt);
    EXPECT_FALSE((*chat)->title_custom);

    // The plain create leaves the day marker, the tool data and the token estimate absent. It also
    // needs an existing chat: unlike append it does not create one.
    auto plain = create_chat_message(store(), "m2", "agent:x:main", "user", "hi", std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->day_marker, std::nullopt);
    EXPECT_EQ(plain->tool_calls, std::nullopt);
    EXPECT_EQ(plain->token_estimate, std::nullopt);
}

// For a chat that exists, append changes none of the fields a Chat carries: the other session name
// is ignored and updated_at is not moved. Setting updated_at to 100 and the flag to 1 beforehand
// makes a rewrite visible, since a fresh time or a default flag would differ.
TEST_F(ChatQueries, AppendLeavesAnExistingChatExactlyAsItWas) {
    ASSERT_TRUE(create_chat(store(), "c", "first-session", "Title", "u"));
    sql("UPDATE chats SET updated_at = 100, title_custom = 1 WHERE id = 'c'");
    auto before = get_chat(store(), "c");
    ASSERT_TRUE(append_chat_message(store(), "m1", "c", "user", "x", std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, "other-session"));
    auto after = get_chat(store(), "c");
    ASSERT_TRUE(before && after);
    EXPECT_EQ(*after, *before);
}

// Chat and message are not stored as one unit: when the message insert fails, the chat inserted
// before it stays. m1 is taken by a message in chat c, which also shows that message ids are
// unique over all chats. A retry with a free id finds the chat already there.
TEST_F(ChatQueries, AFailedAppendKeepsTheChatItCreated) {
    add("c", "m1", "user", "x", 100);
    auto r = append_chat_message(store(), "m1", "fresh", "user", "y", std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "UNIQUE constraint failed: chat_messages.id");
    auto chat = get_chat(store(), "fresh");
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->has_value());
}

// Time comes first, insertion order second. a is inserted fourth, but its time of 100 puts it in
// front; z, b and y share 200 and stay as inserted.
TEST_F(ChatQueries, HistoryIsOldestFirstAndSameSecondMessagesKeepInsertionOrder) {
    // Id texts deliberately disagree with the insertion order.
    add("c", "z", "user", "1", 200);
    add("c", "b", "assistant", "2", 200);
    add("c", "y", "tool", "3", 200);
    add("c", "a", "system", "0", 100);
    add("c", "x", "user", "4", 300);
    EXPECT_EQ(ids("c"), (Strings{"a", "z", "b", "y", "x"}));
}

// Four of the six rows count: u1, z-first, a-second and u2. The system and tool rows are left out,
// unlike in the chat list's msg_count, which includes tool rows.
TEST_F(ChatQueries, CountsAndLastAssistantSeeOnlyTheirRoles) {
    add("c", "u1", "user", "q", 100);
    add("c", "s1", "system", "s", 100);
    add("c", "t1", "tool", "t", 100);
    add("c", "z-first", "assistant", "a", 200);
    add("c", "a-second", "assistant", "b", 200);
    add("c", "u2", "user", "q", 300);
    auto n = count_chat_messages(store(), "c");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 4);
    // Both answers have the time 200, so the later insert wins although its id sorts first. The
    // newer user row u2 does not get in the way.
    auto last = get_last_assistant_message_id(store(), "c");
    ASSERT_TRUE(last && last->has_value());
    EXPECT_EQ(**last, "a-second");
}

// An absent metadata argument clears the stored value and does not mean keep it, so a caller that
// edits only the text has to pass the old metadata again. created_at stays, and with it the place
// in the history.
TEST_F(ChatQueries, UpdateReplacesContentAndMetadataAndReindexes) {
    add("c", "m1", "user", "walrus", 100, R"({"voice":true})");
    ASSERT_TRUE(update_chat_message(store(), "m1", "penguin", std::nullopt));
    auto list = get_chat_messages(store(), "c");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].content, "penguin");
    EXPECT_EQ((*list)[0].metadata, std::nullopt);
    EXPECT_EQ((*list)[0].created_at, 100);
    // Both directions matter: the old word must leave the index and the new one must enter it.
    EXPECT_TRUE(search_ids("walrus").empty());
    EXPECT_EQ(search_ids("penguin"), Strings{"m1"});
}

// The named message itself stays and the later ones of its chat go. All six rows share the time
// 100, so only the insertion order can tell what is later. Cutting at c2 removes c3 and c4 but not
// o2, which was stored between them. An id that is not in the named chat removes nothing and still
// succeeds.
TEST_F(ChatQueries, DeleteAfterCutsOnlyWithinTheNamedChat) {
    struct Case {
        const char* name;
        const char* cut;
        Strings kept_in_c;
    };
    const std::vector<Case> cases = {
        {"middle message", "c2", {"c1", "c2"}},
        {"first message", "c1", {"c1"}},
        {"last message", "c4", {"c1", "c2", "c3", "c4"}},
        {"unknown id", "nope", {"c1", "c2", "c3", "c4"}},
        // o1 was stored before c2..c4: without the chat check it would cut them.
        {"message of another chat", "o1", {"c1", "c2", "c3", "c4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the messages too, by cascade, so each case starts from the same six rows and can
        // reuse their ids.
        sql("DELETE FROM chats");
        add("c", "c1", "user", "x", 100);
        add("o", "o1", "user", "x", 100);
        add("c", "c2", "assistant", "x", 100);
        add("c", "c3", "user", "x", 100);
        add("o", "o2", "user", "x", 100);
        add("c", "c4", "assistant", "x", 100);
        ASSERT_TRUE(delete_chat_messages_after(store(), "c", c.cut));
        EXPECT_EQ(ids("c"), c.kept_in_c);
        EXPECT_EQ(ids("o"), (Strings{"o1", "o2"}));
    }
}

// The chat row survives with its history emptied, in contrast to delete_chat.
TEST_F(ChatQueries, DeleteMessagesEmptiesOneChatOnly) {
    add("c", "c1", "user", "x", 100);
    add("o", "o1", "user", "x", 100);
    ASSERT_TRUE(delete_chat_messages(store(), "c"));
    EXPECT_TRUE(ids("c").empty());
    EXPECT_EQ(ids("o"), Strings{"o1"});
    EXPECT_TRUE(get_chat(store(), "c")->has_value());
}

// The artifacts member is merged into the stored object: an existing array is replaced at its
// position and a new one is added at the end. Absent and empty metadata both count as an empty
// object. The comparison is on text, so the order of the members matters.
TEST_F(ChatQueries, ArtifactsGoIntoTheNewestAssistantMessageKeepingOtherMembers) {
    struct Case {
        const char* name;
        std::optional<std::string_view> metadata;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"no metadata", std::nullopt, R"({"artifacts":[{"k":1},"two"]})"},
        {"empty metadata", "", R"({"artifacts":[{"k":1},"two"]})"},
        {"hidden kept", R"({"hidden":true})", R"({"hidden":true,"artifacts":[{"k":1},"two"]})"},
        {"earlier array replaced", R"({"artifacts":[9],"voice":true})", R"({"artifacts":[{"k":1},"two"],"voice":true})"},
    };
    // One object and one plain string, so the stored array must hold them as JSON values and not
    // as one quoted text.
    const std::vector<nlohmann::json> artifacts = {nlohmann::json{{"k", 1}}, "two"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM chats");
        add("c", "older", "assistant", "a", 100, R"({"x":1})");
        // Same second: the later insert is the newer one, whatever its id.
        add("c", "z-tie-earlier", "assistant", "b", 200, R"({"x":2})");
        add("c", "a-newest", "assistant", "b", 200, c.metadata);
        add("c", "u", "user", "c", 300);
        ASSERT_TRUE(set_last_assistant_artifacts(store(), "c", artifacts));
        EXPECT_EQ(text("SELECT metadata FROM chat_messages WHERE id = 'a-newest'"), c.expected);
        // The neighbours keep their own metadata, even the one that shares the second with the
        // changed row.
        EXPECT_EQ(text("SELECT metadata FROM chat_messages WHERE id = 'z-tie-earlier'"), R"({"x":2})");
        EXPECT_EQ(text("SELECT metadata FROM chat_messages WHERE id = 'older'"), R"({"x":1})");
    }
}

TEST_F(ChatQueries, ArtifactsTwiceKeepOnlyTheSecondArray) {
    add("c", "a1", "assistant", "a", 100);
    ASSERT_TRUE(set_last_assistant_artifacts(store(), "c", std::vector<nlohmann::json>{1, 2}));
    ASSERT_TRUE(set_last_assistant_artifacts(store(), "c", std::vector<nlohmann::json>{"only"}));
    EXPECT_EQ(text("SELECT metadata FROM chat_messages WHERE id = 'a1'"), R"({"artifacts":["only"]})");
}

// Three outcomes to keep apart: success without a change when there is no assistant message, a
// database error for stored text that is not JSON, and an internal error for values that cannot be
// written as JSON.
TEST_F(ChatQueries, ArtifactsFailuresAndNoOps) {
    add("c", "u1", "user", "a", 100, R"({"v":1})");
    // No assistant message: nothing changes, no failure.
    ASSERT_TRUE(set_last_assistant_artifacts(store(), "c", std::vector<nlohmann::json>{1}));
    EXPECT_EQ(text("SELECT metadata FROM chat_messages WHERE id = 'u1'"), R"({"v":1})");

    // Stored metadata that is not JSON: SQLite's JSON error.
    add("c", "a1", "assistant", "a", 200, "not json");
    // The call fails on such text, whereas mark_last_answer_stopped replaces metadata that is no
    // object.
    auto bad = set_last_assistant_artifacts(store(), "c", std::vector<nlohmann::json>{1});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(bad.error().message(), "malformed JSON");

    // A value that cannot be serialised never reaches the database.
    sql("UPDATE chat_messages SET metadata = NULL WHERE id = 'a1'");
    // A lone 0xff byte is not valid UTF-8, which nlohmann::json refuses to serialise. metadata was
    // reset to null first, so the malformed text cannot be the cause of this failure, and the null
    // afterwards shows that nothing was written.
    auto invalid = set_last_assistant_artifacts(store(), "c", std::vector<nlohmann::json>{std::string("\xff")});
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind(), CoreError::Kind::Internal);
    EXPECT_TRUE(invalid.error().message().starts_with("serialize artifacts: ")) << invalid.error().message();
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE id = 'a1' AND metadata IS NULL"), 1);
}

// Tool rows are skipped when looking for the newest message. In the first case both rows have the
// time 100, and a1, inserted later, is the newest. In the last case u1 at 100 is newer than a0 at
// 91, so the call returns false; without that check the answer to the previous question would get
// the mark.
TEST_F(ChatQueries, AStopMarksTheNewestAnswerOnlyWhenItIsTheNewestMessage) {
    struct Row {
        const char* id;
        const char* role;
        std::int64_t at;
        std::optional<std::string_view> metadata;
    };
    struct Case {
        const char* name;
        std::vector<Row> rows;
        bool marked;
        const char* answer;    // the row that gets the mark, or whose metadata stays
        const char* expected;  // its metadata afterwards
    };
    const std::vector<Case> cases = {
        {"a partial answer after the question",
         {{"u1", "user", 100, std::nullopt}, {"a1", "assistant", 100, std::nullopt}},
         true,
         "a1",
         R"({"stopped":true})"},
        {"other members kept; the tool rows after the answer do not count",
         {{"u1", "user", 100, std::nullopt},
          {"a1", "assistant", 101, R"({"contentBlocks":[{"type":"tool"}]})"},
          {"t1", "tool", 102, std::nullopt}},
         true,
         "a1",
         R"({"contentBlocks":[{"type":"tool"}],"stopped":true})"},
        {"metadata that is no object is replaced",
         {{"u1", "user", 100, std::nullopt}, {"a1", "assistant", 100, "not json"}},
         true,
         "a1",
         R"({"stopped":true})"},
        {"stopped before anything was answered: the earlier turn's answer stays unmarked",
         {{"u0", "user", 90, std::nullopt}, {"a0", "assistant", 91, R"({"x":1})"}, {"u1", "user", 100, std::nullopt}},
         false,
         "a0",
         R"({"x":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM chats");
        for (const auto& r : c.rows) add("c", r.id, r.role, "text", r.at, r.metadata);
        // A newer answer in another chat has to stay unmarked: the search for the newest message
        // is limited to the named chat.
        add("other", "a-other", "assistant", "elsewhere", 500);
        auto marked = mark_last_answer_stopped(store(), "c");
        // The result answers two questions: whether the call succeeded and, in its value, whether
        // a row was marked. Finding nothing to mark is false, not an error.
        ASSERT_TRUE(marked) << marked.error().to_string();
        EXPECT_EQ(*marked, c.marked);
        EXPECT_EQ(text(std::string("SELECT metadata FROM chat_messages WHERE id = '") + c.answer + "'"), c.expected);
        EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE id = 'a-other' AND metadata IS NULL"), 1);
    }
}

// ---- JSON ----

TEST_F(ChatQueries, ClientJsonUsesCamelCaseNullsAndHidesTheTitleFlag) {
    // title_custom is true on purpose, so its absence from the JSON shows that the flag is left
    // out and not just skipped when false.
    Chat chat{.id = "c", .title = "T", .created_at = 1, .updated_at = 2, .session_name = "s", .title_custom = true};
    EXPECT_EQ(to_json_text(chat),
              R"({"id":"c","title":"T","createdAt":1,"updatedAt":2,"userId":null,"sessionName":"s"})");

    add("c", "m1", "assistant", "hi", 7, R"({"hidden":true})");
    auto list = get_chat_messages(store(), "c");
    ASSERT_TRUE(list && list->size() == 1);
    // metadata goes out as a JSON string with escaped quotes, the way it is stored, so a client
    // has to parse it once more. Absent values are written as null instead of being dropped.
    EXPECT_EQ(to_json_text((*list)[0]),
              R"({"id":"m1","chatId":"c","role":"assistant","content":"hi","metadata":"{\"hidden\":true}",)"
              R"("createdAt":7,"dayMarker":null,"toolCalls":null,"toolResults":null,"tokenEstimate":null,)"
              R"("html":null})");
}

}  // namespace
}  // namespace orvo::db::test
