// History pages with their byte budget and cursor, the newest turns, the
// agent chat list with counts and previews, the interrupted-chat check and
// the full-text message search, on a migrated database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "db/chat_queries.h"
#include "db/migrate.h"
#include "chat_rows_fixture.h"

namespace orvo::db::test {
namespace {

using Strings = std::vector<std::string>;

// Adds a bulk insert and two id-list helpers to the chat rows fixture. The tests store rows with
// explicit times, run one query function and compare the ids that come back, so order is usually
// part of the expectation. Where two messages share a second, the one inserted later counts as the
// newer, which is why several tests use ids whose alphabetical order contradicts the insertion
// order.
class ChatListing : public ChatRowsTest {
protected:
    // `n` messages m000… one second apart, in one transaction.
    void add_many(std::string_view chat_id, int n, std::string_view content = "x") {
        // OR IGNORE lets the chat exist already; its row has to come before the messages that
        // refer to it. chat_id and content go into the SQL text as they are, so neither may
        // contain a single quote.
        std::string s = "BEGIN; INSERT OR IGNORE INTO chats (id, title) VALUES ('" + std::string(chat_id) + "', 't');";
        for (int i = 0; i < n; ++i) {
            char id[16];
            // Zero padding makes text order equal number order up to m999. With times counted from
            // 1000, m000 is stored at 1000 and m299 at 1299, so no two messages tie.
            std::snprintf(id, sizeof id, "m%03d", i);
            s += "INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES ('" + std::string(id) +
                 "', '" + std::string(chat_id) + "', 'user', '" + std::string(content) + "', " +
                 std::to_string(1000 + i) + ");";
        }
        s += "COMMIT;";
        script(s);
    }

    static Strings ids_of(const std::vector<ChatMessage>& list) {
        Strings out;
        for (auto& m : list) out.push_back(m.id);
        return out;
    }

    // A failed call is reported by the EXPECT and then yields an empty list, so a test that
    // expects an empty page still fails on an error.
    Strings page(std::string_view chat_id, std::int64_t max_chars, std::optional<std::string_view> before) {
        auto r = get_chat_messages_page(store(), chat_id, max_chars, before);
        EXPECT_TRUE(r) << r.error().to_string();
        return r ? ids_of(*r) : Strings{};
    }
};

// ---- pages ----

TEST_F(ChatListing, PagesWalkBackThroughALongHistory) {
    add_many("c", 300);
    // One byte per message keeps the total of 300 far below the budget, so what ends this page is
    // a cap of 250 rows: 300 - 250 leaves m050 as the oldest one shown.
    auto first = get_chat_messages_page(store(), "c", 1'000'000, std::nullopt);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 250u);
    EXPECT_EQ(first->front().id, "m050");
    EXPECT_EQ(first->back().id, "m299");

    // The cursor is exclusive: passing m050, the oldest row in hand, continues with m049 and does
    // not repeat it. The 50 rows left are fewer than the cap.
    auto second = get_chat_messages_page(store(), "c", 1'000'000, first->front().id);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 50u);
    EXPECT_EQ(second->front().id, "m000");
    EXPECT_EQ(second->back().id, "m049");

    // Nothing is older than m000, and that is an empty page rather than a failure.
    EXPECT_TRUE(page("c", 1'000'000, "m000").empty());
}

// Rows are taken from the newest backwards until the sum of their content reaches max_chars, and
// the row that reaches it is kept. With 21, m4 and m3 give 20, which is still short, so m2 joins
// and the page ends at 30. With 25 before m3, the sums 10 and 20 fall short and m0 completes the
// page at 30.
TEST_F(ChatListing, TheBudgetKeepsRowsUpToTheOneThatReachesIt) {
    // Five messages of 10 bytes; newest is m4.
    for (int i = 0; i < 5; ++i) add("c", "m" + std::to_string(i), "user", "0123456789", 100 + i);
    struct Case {
        std::int64_t max_chars;
        std::optional<std::string_view> before;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {0, std::nullopt, {"m3", "m4"}},   // the two newest, always
        {1, std::nullopt, {"m3", "m4"}},
        {20, std::nullopt, {"m3", "m4"}},  // reached exactly at the second row
        {21, std::nullopt, {"m2", "m3", "m4"}},
        {40, std::nullopt, {"m1", "m2", "m3", "m4"}},
        {50, std::nullopt, {"m0", "m1", "m2", "m3", "m4"}},
        {10'000, std::nullopt, {"m0", "m1", "m2", "m3", "m4"}},
        {0, "m4", {"m2", "m3"}},
        {0, "m1", {"m0"}},  // one row left: it is kept
        {25, "m3", {"m0", "m1", "m2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "max_chars " << c.max_chars << " before " << c.before.value_or("-"));
        EXPECT_EQ(page("c", c.max_chars, c.before), c.expected);
    }
}

// z, b and y share the time 200, so the cursor has to compare time and insertion order together.
// For the cursor b, a test on earlier times alone would lose z, and one that admits equal times
// would bring back b and y. The expected page is d, z.
TEST_F(ChatListing, SameSecondMessagesPageInInsertionOrderAcrossTheCursor) {
    // Ids sort against insertion order on purpose.
    add("c", "d", "user", "x", 100);
    add("c", "z", "user", "x", 200);
    add("c", "b", "assistant", "x", 200);
    add("c", "y", "tool", "x", 200);
    add("c", "a", "assistant", "x", 300);
    struct Case {
        std::optional<std::string_view> before;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"d", "z", "b", "y", "a"}},
        {"a", {"d", "z", "b", "y"}},
        {"y", {"d", "z", "b"}},
        {"b", {"d", "z"}},
        {"z", {"d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before.value_or("-"));
        EXPECT_EQ(page("c", 1'000'000, c.before), c.expected);
    }
}

// An unknown cursor is reported as a database error, so the caller can tell it from the end of the
// history.
TEST_F(ChatListing, ACursorThatNamesNoMessageFails) {
    add("c", "m1", "user", "x", 100);
    auto r = get_chat_messages_page(store(), "c", 100, "gone");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), types::CoreError::Kind::Database);
    EXPECT_EQ(r.error().message(), "Query returned no rows");
}

// The role filter has to come before the limit. The newest row is t3, so a limit of 2 counted over
// all roles would return b-a3 alone; here it gives z-u3 and b-a3. A limit above the six matching
// rows returns them all, and 0 returns none.
TEST_F(ChatListing, RecentMessagesAreTheNewestUserAndAssistantTurnsOldestFirst) {
    add("c", "t0", "tool", "x", 100);
    add("c", "u1", "user", "x", 101);
    add("c", "t1", "tool", "x", 102);
    add("c", "a1", "assistant", "x", 103);
    add("c", "u2", "user", "x", 104);
    add("c", "t2", "tool", "x", 105);
    add("c", "a2", "assistant", "x", 106);
    add("c", "z-u3", "user", "x", 107);
    add("c", "b-a3", "assistant", "x", 107);  // same second, inserted later
    add("c", "t3", "tool", "x", 108);
    struct Case {
        std::int64_t limit;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {8, {"u1", "a1", "u2", "a2", "z-u3", "b-a3"}},
        {2, {"z-u3", "b-a3"}},
        {1, {"b-a3"}},
        {0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        auto r = get_recent_chat_messages(store(), "c", c.limit);
        ASSERT_TRUE(r) << r.error().to_string();
        EXPECT_EQ(ids_of(*r), c.expected);
    }
}

// ---- agent chat list ----

TEST_F(ChatListing, SessionPrefixListsOnlyThatAgentsChatsWithCountsAndPreviews) {
    ASSERT_TRUE(create_chat(store(), "main", "agent:code_bot:main", "Main", std::nullopt));
    ASSERT_TRUE(create_chat(store(), "empty", "agent:code_bot:empty", "Empty", std::nullopt));
    // Chats of other agents that an unescaped, case-folding LIKE would catch.
    ASSERT_TRUE(create_chat(store(), "lookalike", "agent:codeXbot:main", "X", std::nullopt));
    ASSERT_TRUE(create_chat(store(), "upper", "agent:Code_Bot:main", "U", std::nullopt));
    ASSERT_TRUE(create_chat_with_title(store(), "nosession", "N"));

    add("main", "m1", "user", "first question", 100);
    add("main", "m2", "assistant", "the answer", 101);
    // The preview for main passes over three newer rows: m5 is empty, m4 has the tool role and m3
    // is hidden. That leaves m2, while the count still includes all five.
    add("main", "m3", "user", "reminder", 102, R"({"hidden":true})");
    add("main", "m4", "tool", "tool output", 103);
    add("main", "m5", "assistant", "", 104);
    // Fixed times decide the order, since both chats may have been created within the same second.
    // The list is most recently updated first, so empty at 900 precedes main at 500.
    sql("UPDATE chats SET updated_at = 500 WHERE id = 'main'");
    sql("UPDATE chats SET updated_at = 900 WHERE id = 'empty'");

    auto r = list_chats_by_session_prefix(store(), "agent:code_bot:");
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].chat.id, "empty");
    // A chat without messages stays in the list, with a count of 0 and an empty preview.
    EXPECT_EQ((*r)[0].msg_count, 0);
    EXPECT_EQ((*r)[0].last_content, "");
    EXPECT_EQ((*r)[1].chat.id, "main");
    EXPECT_EQ((*r)[1].chat.title, "Main");
    EXPECT_EQ((*r)[1].msg_count, 5);
    EXPECT_EQ((*r)[1].last_content, "the answer");
}

// The listed count is the chat's own column: every way a message comes, goes
// or moves keeps it true, and an upgraded database starts with true counts.
TEST_F(ChatListing, MessageCountsStayTrueThroughEveryWriteAndTheUpgrade) {
    // Reads the counts through the listing, so the test sees what a caller sees. The map drops the
    // list order, and a deleted chat shows up as a missing key.
    auto counts = [&] {
        std::map<std::string, std::int64_t> out;
        auto r = list_chats_by_session_prefix(store(), "agent:a:");
        EXPECT_TRUE(r) << r.error().to_string();
        if (r)
            for (const auto& c : *r) out[c.chat.id] = c.msg_count;
        return out;
    };
    ASSERT_TRUE(create_chat(store(), "a", "agent:a:1", "t", std::nullopt));
    ASSERT_TRUE(create_chat(store(), "b", "agent:a:2", "t", std::nullopt));
    ASSERT_TRUE(create_chat(store(), "c", "agent:a:3", "t", std::nullopt));
    for (const char* id : {"a1", "a2", "a3", "a4"}) add("a", id, "user", "x", 100);
    add("c", "c1", "user", "x", 100);
    EXPECT_EQ(counts(), (std::map<std::string, std::int64_t>{{"a", 4}, {"b", 0}, {"c", 1}}));

    // These statements bypass the query functions, so only the triggers can keep the column right.
    // Chat a goes from 4 to 3 by the delete and to 2 by the move, which brings b to 1.
    sql("DELETE FROM chat_messages WHERE id = 'a1'");
    sql("UPDATE chat_messages SET chat_id = 'b' WHERE id = 'a2'");
    // chat_id is written with the value it already has, so the net change must be zero and a stays
    // at 2.
    sql("UPDATE chat_messages SET content = 'y', chat_id = 'a' WHERE id = 'a3'");  // chat unchanged
    sql("DELETE FROM chats WHERE id = 'c'");                                       // its messages cascade
    EXPECT_EQ(counts(), (std::map<std::string, std::int64_t>{{"a", 2}, {"b", 1}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'c'"), 0);

    // A database from before the column: its chats get their real counts.
    script(
        "DROP TRIGGER chat_messages_count_ai; DROP TRIGGER chat_messages_count_ad;"
        "DROP TRIGGER chat_messages_count_au; DROP TRIGGER chats_message_count_ai;"
        "ALTER TABLE chats DROP COLUMN message_count;"
        "INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES ('b9', 'b', 'user', 'x', 5);");
    // The triggers were dropped before the column because SQLite refuses to drop a column that a
    // trigger still uses. b9 was inserted while no trigger existed, so only the migration itself
    // can count it: b goes from 1 to 2.
    auto migration = get_migration_file("0129_chat_message_count.sql");
    ASSERT_TRUE(migration);
    script(up_section(*migration));
    EXPECT_EQ(counts(), (std::map<std::string, std::int64_t>{{"a", 2}, {"b", 2}}));
    // A further insert proves that the migration also brought the counting triggers back: b moves
    // from 2 to 3.
    add("b", "b10", "user", "x", 6);
    EXPECT_EQ(counts()["b"], 3);
}

// The marker is matched as exact text, not as a parsed JSON value. One space after the colon is
// enough to make the message visible, so whatever writes the metadata has to use the compact form.
// Its position in the object does not matter, as the case with voice in front shows.
TEST_F(ChatListing, PreviewHidesOnlyTheExactHiddenMarker) {
    struct Case {
        const char* metadata;
        const char* preview;
    };
    const std::vector<Case> cases = {
        {R"({"hidden":true})", "older"},
        {R"({"voice":true,"hidden":true})", "older"},
        {R"({"hidden": true})", "newest"},
        {R"({"hidden":false})", "newest"},
        {R"({"voice":true})", "newest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metadata);
        // Deleting the chats cascades to their messages, so the cases can reuse the same ids.
        sql("DELETE FROM chats");
        ASSERT_TRUE(create_chat(store(), "c", "agent:a:1", "t", std::nullopt));
        add("c", "z-older", "user", "older", 100);
        add("c", "a-newest", "assistant", "newest", 100, c.metadata);  // same second, later insert
        auto r = list_chats_by_session_prefix(store(), "agent:a:");
        ASSERT_TRUE(r && r->size() == 1);
        EXPECT_EQ((*r)[0].last_content, c.preview);
    }
}

// ---- interrupted chats ----

TEST_F(ChatListing, InterruptedChatsEndWithARecentUserOrToolMessage) {
    // The threshold passed below is 950 and it is inclusive: a user message at 950 counts as
    // recent, one at 949 does not. Only the newest message of a chat decides, so a user message
    // followed by an assistant or system one is no interruption.
    struct Case {
        const char* chat;
        std::vector<std::pair<const char*, std::int64_t>> messages;  // role, time, in insertion order
        bool interrupted;
    };
    const std::vector<Case> cases = {
        {"user-recent", {{"assistant", 900}, {"user", 1000}}, true},
        {"tool-recent", {{"user", 999}, {"tool", 1000}}, true},
        {"user-at-since", {{"user", 950}}, true},
        {"assistant-last", {{"user", 1000}, {"assistant", 1001}}, false},
        {"system-last", {{"user", 1000}, {"system", 1001}}, false},
        {"user-old", {{"user", 949}}, false},
        {"empty", {}, false},
        // Same second: the later insert is the newest message.
        {"tie-answered", {{"user", 1000}, {"assistant", 1000}}, false},
        {"tie-waiting", {{"assistant", 1000}, {"user", 1000}}, true},
    };
    int seq = 0;
    Strings expected;
    for (const auto& c : cases) {
        ASSERT_TRUE(create_chat(store(), c.chat, std::string("agent:a:") + c.chat, "t", std::nullopt));
        // Ids that sort against insertion order.
        int n = static_cast<int>(c.messages.size());
        for (int i = 0; i < n; ++i)
            add(c.chat, std::string(c.chat) + "-" + std::string(1, static_cast<char>('z' - i)), c.messages[i].first,
                "x", c.messages[i].second);
        // The first case gets 100, the next 99 and so on. The list is ordered by updated_at,
        // latest first, so expected can be collected in case order and compared without sorting.
        sql("UPDATE chats SET updated_at = ?2 WHERE id = ?1", {c.chat, 100 - seq++});
        if (c.interrupted) expected.push_back(c.chat);
    }
    auto r = list_interrupted_chats(store(), 950);
    ASSERT_TRUE(r) << r.error().to_string();
    Strings got;
    for (auto& c : *r) {
        got.push_back(c.id);
        EXPECT_EQ(c.session_name, "agent:a:" + c.id);
    }
    EXPECT_EQ(got, expected);
}

// All 25 chats qualify, as the threshold is 0 and each ends with a user message, so the size of 20
// comes from the query's own cap.
TEST_F(ChatListing, InterruptedChatsAreAtMostTwentyAndShowAMissingSessionAsEmpty) {
    for (int i = 0; i < 25; ++i) add("c" + std::to_string(i), "m" + std::to_string(i), "user", "x", 1000);
    auto r = list_interrupted_chats(store(), 0);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 20u);
    EXPECT_EQ((*r)[0].session_name, "");
}

// ---- search ----

TEST(ChatSearchExpression, QuotesEveryWordAndDropsDoubleQuotes) {
    struct Case {
        const char* query;
        const char* expression;
    };
    // The query is split at white space first, including spaces outside ASCII, and only then are
    // double quotes removed. That is why a word made of quotes alone stays as an empty pair. The
    // quotes put around each word turn NOT, OR and * into plain text for the full-text engine.
    const std::vector<Case> cases = {
        {"alpha beta", R"("alpha" "beta")"},
        {"  alpha \t\n beta  ", R"("alpha" "beta")"},
        {R"(one "two" three)", R"("one" "two" "three")"},
        {R"(a"b"c)", R"("abc")"},
        {R"(x """ y)", R"("x" "" "y")"},
        {"NOT alpha OR beta*", R"("NOT" "alpha" "OR" "beta*")"},
        {"caf\xc3\xa9\xe3\x80\x80th\xc3\xa9\xc2\xa0noir", "\"caf\xc3\xa9\" \"th\xc3\xa9\" \"noir\""},
        {"", ""},
        {" \t\xe2\x80\x83 ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(chat_search_expression(c.query), c.expression);
    }
}

// s1 and t1 contain spring, train and Lisbon and still stay out, so the role filter is tested
// along with the matching. Words are compared without regard to case and as whole tokens.
TEST_F(ChatListing, SearchFindsUserAndAssistantMessagesHavingEveryWord) {
    ASSERT_TRUE(create_chat_with_title(store(), "c1", "Trip"));
    add("c1", "u1", "user", "Book a train to Lisbon in spring", 100);
    add("c1", "a1", "assistant", "The spring train to Lisbon leaves at nine", 101);
    add("c1", "s1", "system", "spring train Lisbon system note", 102);
    add("c1", "t1", "tool", "spring train Lisbon tool output", 103);
    add("c1", "u2", "user", "Is the NOT operator supported or not", 104);
    add("c1", "u3", "user", "trainers for the spring", 105);
    struct Case {
        const char* query;
        Strings hits;  // in any order
    };
    // Quoted words side by side are joined by an implicit AND. The query lisbon OR trainers
    // therefore asks for three words, or among them, and no message has them all. col:lisbon
    // becomes one quoted phrase instead of a column filter, and a lone quote matches nothing
    // without a syntax error.
    const std::vector<Case> cases = {
        {"lisbon", {"u1", "a1"}},
        {"spring \"train\" lisbon", {"u1", "a1"}},
        {"LISBON Train", {"u1", "a1"}},
        {"train*", {"u1", "a1"}},      // no prefix query: trainers is not a hit
        {"not operator", {"u2"}},      // operators are plain words
        {"lisbon OR trainers", {}},    // all words required
        {"\"", {}},
        {"col:lisbon", {}},
        {"nowhere", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = search_chat_messages(store(), c.query, 20);
        ASSERT_TRUE(r) << r.error().to_string();
        Strings got;
        for (auto& h : *r) got.push_back(h.id);
        // Hits come back best first; sorting both sides keeps the ranking out of this test.
        std::sort(got.begin(), got.end());
        Strings want = c.hits;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
}

TEST_F(ChatListing, SearchHitsCarryTheChatTitleAndAMarkedSnippetBestFirst) {
    ASSERT_TRUE(create_chat_with_title(store(), "c1", "Gardening"));
    add("c1", "weak", "user",
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen "
        "seventeen eighteen nineteen twenty tomato", 100);
    // Three hits in three words rank above one hit in twenty-one, so this message has to come
    // first.
    add("c1", "strong", "assistant", "tomato tomato tomato", 101);
    auto r = search_chat_messages(store(), "tomato", 20);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], (ChatSearchHit{.id = "strong", .chat_id = "c1", .chat_title = "Gardening",
                                      .role = "assistant", .created_at = 101,
                                      .snippet = "«tomato» «tomato» «tomato»"}));
    // The message has 21 words with the hit at the end. Sixteen tokens that end with tomato begin
    // at six, so the first five words give way to the ellipsis.
    EXPECT_EQ((*r)[1].id, "weak");
    // Sixteen tokens at most, the cut marked at the start.
    EXPECT_EQ((*r)[1].snippet,
              "…six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen "
              "nineteen twenty «tomato»");
}

// Five system rows match as well and were stored first. A limit applied before the role filter
// could spend its three places on them and return too few user hits.
TEST_F(ChatListing, SearchLimitCountsOnlyUserAndAssistantHits) {
    for (int i = 0; i < 5; ++i) add("c", "s" + std::to_string(i), "system", "kiwi", 100);
    for (int i = 0; i < 5; ++i) add("c", "u" + std::to_string(i), "user", "kiwi", 200);
    auto r = search_chat_messages(store(), "kiwi", 3);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    for (auto& h : *r) EXPECT_EQ(h.role, "user");
}

TEST_F(ChatListing, ABlankQueryNeverTouchesTheDatabase) {
    // Without the index table a search that reaches the database fails, so the success of the
    // blank one shows that it returned before running its query. The second search confirms that
    // the table is really gone.
    script("DROP TABLE chat_messages_fts");
    auto blank = search_chat_messages(store(), " \t ", 20);
    ASSERT_TRUE(blank) << blank.error().to_string();
    EXPECT_TRUE(blank->empty());
    auto word = search_chat_messages(store(), "kiwi", 20);
    ASSERT_FALSE(word);
    EXPECT_EQ(word.error().message(), "no such table: chat_messages_fts");
}

}  // namespace
}  // namespace orvo::db::test
