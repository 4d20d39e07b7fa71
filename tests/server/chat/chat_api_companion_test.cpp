// Search in a chat or across all chats, the companion chat (found, made, started afresh) and its
// history by day, over HTTP.
#include "chat_api_fixture.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/uuid.h"
#include "db/session_queries.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Seeds two chats: "s" with seven messages whose ids follow their age, and "other" with one newer
// message. The contents come in groups for letter case, accented letters and pattern characters.
class SearchRoute : public ChatApiTest {
protected:
    void SetUp() override {
        ChatApiTest::SetUp();
        add_chat("s", 1);
        add_chat("other", 1);
        int at = 100;
        // The running time gives the messages 100 to 106 in call order, so newest first means 7
        // down to 1. Only assistant rows get tool calls, once in the metadata and once in their
        // own column, for the test of undecorated results.
        auto msg = [&](const char* id, const char* role, const char* content) {
            add_message({.id = id, .chat_id = "s", .role = role, .content = content, .created_at = at++,
                         .metadata = std::string(role) == "assistant"
                                         ? std::optional<std::string>(R"({"toolCalls":[{"id":"t","output":"o"}]})")
                                         : std::nullopt,
                         .tool_calls = std::string(role) == "assistant"
                                           ? std::optional<std::string>(R"([{"id":"t","name":"n","input":{}}])")
                                           : std::nullopt});
        };
        msg("1", "user", "Hello World");
        msg("2", "assistant", "**hello** there");
        msg("3", "tool", "café au lait");
        // Differs from message 3 in the case of the accented letter too, which shows how far case
        // is ignored.
        msg("4", "system", "CAFÉ NOIR");
        msg("5", "user", "100% sure");
        // Together with "axb" this tells a literal underscore from a one-character wildcard.
        msg("6", "user", "a_b");
        msg("7", "user", "axb");
        // At 200 it is newer than the messages of "s", so it leads a search that names no chat.
        add_message({.id = "o1", .chat_id = "other", .content = "Hello from elsewhere", .created_at = 200});
    }
};

TEST_F(SearchRoute, MatchesASubstringOfOneChatOrAllNewestFirst) {
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    };
    // An empty q filters nothing. Case is ignored for ASCII letters only: HELLO finds "hello", but
    // the accented capital finds only message 4. The characters % and _ act as wildcards: the
    // query decoded to "1%sure" finds "100% sure", and "a_b" also finds "axb". Paging comes after
    // the filter: hello gives o1, 2, 1, and limit=1&offset=1 leaves 2. With limit=-1&offset=5 the
    // first five of seven are skipped, leaving 2 and 1.
    const Case cases[] = {
        // Without a chat, every chat is searched.
        {"", {"o1", "7", "6", "5", "4", "3", "2", "1"}},
        {"?q=hello", {"o1", "2", "1"}},
        {"?q=hello&limit=1&offset=1", {"2"}},
        {"?chat_id=s", {"7", "6", "5", "4", "3", "2", "1"}},
        {"?chat_id=s&q=", {"7", "6", "5", "4", "3", "2", "1"}},
        {"?chat_id=s&q=HELLO", {"2", "1"}},
        {"?chat_id=s&q=hello+world", {"1"}},
        {"?chat_id=s&q=caf%C3%A9", {"3"}},
        {"?chat_id=s&q=CAF%C3%89", {"4"}},
        {"?chat_id=s&q=1%25sure", {"5"}},
        {"?chat_id=s&q=a_b", {"7", "6"}},
        {"?chat_id=s&limit=2&offset=1", {"6", "5"}},
        {"?chat_id=s&limit=-1&offset=5", {"2", "1"}},
        {"?chat_id=other&q=hello", {"o1"}},
        {"?chat_id=s&q=nothing-like-this", {}},
        {"?chat_id=s&q=hello&unknown=1", {"2", "1"}},
    };
    for (const auto& c : cases) {
        auto body = ok_json(get(std::string("/chats/search") + c.query));
        EXPECT_EQ(ids_of(body["messages"]), c.ids) << c.query;
        // "messages" is the only member; unlike the list of chats, a search reports no total.
        EXPECT_EQ(body.size(), 1u);
    }
}

TEST_F(SearchRoute, ResultsAreTheStoredRowsWithoutDisplayPreparation) {
    auto body = ok_json(get("/chats/search?chat_id=s&q=there"));
    // Guards the access to the first element below. Only message 2 contains "there".
    ASSERT_EQ(body["messages"].size(), 1u);
    const auto& m = body["messages"][0];
    // The metadata is still the stored string, with its "output" member and without a status or
    // content blocks. The html stays null although the content has Markdown in it.
    EXPECT_EQ(m["metadata"], R"({"toolCalls":[{"id":"t","output":"o"}]})");
    EXPECT_TRUE(m["html"].is_null());
}

TEST_F(SearchRoute, RefusesABadQuery) {
    struct Case {
        const char* query;
        const char* body;
    };
    // The rule against repeated parameters covers text ones as well: q and chat_id are refused
    // just like numbers, even though either value would be usable alone.
    const Case cases[] = {
        {"?chat_id=s&limit=x", "Failed to deserialize query string: invalid digit found in string"},
        {"?chat_id=s&offset=", "Failed to deserialize query string: cannot parse integer from empty string"},
        {"?q=a&q=b", "Failed to deserialize query string: duplicate field `q`"},
        {"?chat_id=s&chat_id=t", "Failed to deserialize query string: duplicate field `chat_id`"},
    };
    for (const auto& c : cases) expect_get_answer(std::string("/chats/search") + c.query, 400, c.body);
}

// Helpers for the two companion routes. A chat counts as a companion by its user id, not by its
// title, and there can be more than one such row.
class CompanionRoute : public ChatApiTest {
protected:
    json companion(const std::string& query = "") { return ok_json(get("/chats/companion" + query)); }
    // The route takes no input, so the body is empty and still has to be accepted.
    json fresh() { return ok_json(post("/chats/companion/new", "")); }
    std::int64_t companions() { return count("SELECT COUNT(*) FROM chats WHERE user_id = 'companion-default'"); }
};

TEST_F(CompanionRoute, FirstReadMakesTheCompanionChatAndLaterReadsKeepIt) {
    auto first = companion();
    const auto& chat = first["chat"];
    ASSERT_TRUE(chat["id"].is_string());
    const std::string id = chat["id"].get<std::string>();
    EXPECT_TRUE(core::is_canonical_uuid(id)) << id;
    EXPECT_EQ(chat["title"], "Companion");
    EXPECT_EQ(chat["userId"], "companion-default");
    EXPECT_TRUE(chat["sessionName"].is_null());
    // An empty conversation is an empty array, not null.
    EXPECT_EQ(first["messages"], json::array());
    EXPECT_EQ(first["totalMessages"], 0);
    // This chat has no session name, so its own id serves as the session key.
    EXPECT_EQ(first["sessionKey"], id);
    EXPECT_EQ(first.size(), 4u);

    auto second = companion();
    EXPECT_EQ(second["chat"]["id"], id);
    // The first read is a GET that writes a row; the second has to find that row instead of adding
    // another.
    EXPECT_EQ(companions(), 1);
}

TEST_F(CompanionRoute, ReadsTheWindowOfTheCompanionsMessages) {
    struct Case {
        int rows;
        int bytes;
        const char* query;
        std::size_t kept;  // the newest `kept` rows
    };
    // With a budget of 0 the newest two rows are still kept, or one if there is no second. The 300
    // short rows come to 3,000 characters, far less than the 15,000 kept in the next case, so it
    // is a cap on rows that cuts them to 250. Four rows of 5,000 exceed the default budget and
    // lose the oldest; a budget of 100,000 keeps them all.
    const Case cases[] = {
        {3, 1, "?max_chars=0", 2},
        {1, 1, "?max_chars=0", 1},
        {300, 10, "", 250},
        {4, 5000, "", 3},
        {4, 5000, "?max_chars=100000", 4},
    };
    for (const auto& c : cases) {
        // The cases reuse the same chat id and message ids, so the previous chat has to go first.
        sql("DELETE FROM chats");
        add_chat("comp", 50, "Companion", "companion-default");
        // Makes the rows inside SQLite: k counts from 1 to the first parameter. The hex form of n
        // zero bytes is 2n zeros, and replacing each pair by one x gives a text of n characters,
        // for 10 bytes 20 zeros and then 10 x. The time 1000 + i makes a higher number a newer
        // message.
        sql("INSERT INTO chat_messages (id, chat_id, role, content, created_at) "
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
            "SELECT printf('m%03d', i), 'comp', 'user', substr(replace(hex(zeroblob(?2)), '00', 'x'), 1, ?2), "
            "1000 + i FROM k",
            {c.rows, c.bytes});
        auto body = companion(c.query);
        auto ids = ids_of(body["messages"]);
        std::string label = std::to_string(c.rows) + "x" + std::to_string(c.bytes) + c.query;
        ASSERT_EQ(ids.size(), c.kept) << label;
        char last[8];
        std::snprintf(last, sizeof last, "m%03d", c.rows);
        // The window runs oldest to newest and drops rows at its old end, so the last id is the
        // row count: for 300 rows the window is m051 to m300.
        EXPECT_EQ(ids.back(), last) << label;
        // Counts the rows outside the window too: 300 here, while 250 are sent.
        EXPECT_EQ(body["totalMessages"], c.rows) << label;
        EXPECT_EQ(body["chat"]["id"], "comp");
    }
    auto bad = get("/chats/companion?max_chars=lots");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Failed to deserialize query string: invalid digit found in string");
}

TEST_F(CompanionRoute, PreparesMessagesForDisplayAndCountsTheConversation) {
    add_chat("comp", 50, "Companion", "companion-default");
    add_message({.id = "1", .chat_id = "comp", .role = "user", .content = "*hi*", .created_at = 1});
    add_message({.id = "2", .chat_id = "comp", .role = "assistant", .content = "*hello*", .created_at = 2,
                 .tool_calls = R"([{"id":"t1","name":"n","input":{}}])"});
    // The result names call t1 of message 2. The two rows are joined by that id, and is_error
    // turns into the status "error" of the call.
    add_message({.id = "3", .chat_id = "comp", .role = "tool", .content = "", .created_at = 3,
                 .tool_results = R"([{"tool_call_id":"t1","is_error":true}])"});
    add_message({.id = "4", .chat_id = "comp", .role = "assistant", .content = "", .created_at = 4});
    auto body = companion();
    const auto& m = body["messages"];
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0]["html"], "<p><em>hi</em></p>\n");
    EXPECT_EQ(m[1]["html"], "<p><em>hello</em></p>\n");
    // The metadata is built for display: the text block comes first, then a tool block that points
    // to entry 0 of toolCalls. The stored input object {} has become the string "{}".
    EXPECT_EQ(m[1]["metadata"], R"({"contentBlocks":[{"text":"*hello*","type":"text"},{"toolCallIndex":0,"type":"tool"}],)"
                                R"("toolCalls":[{"id":"t1","input":"{}","name":"n","status":"error"}]})");
    // Empty content gives null, not an empty string.
    EXPECT_TRUE(m[3]["html"].is_null());
    // Four rows are listed but three counted, so the total can be lower than the length of the
    // list.
    EXPECT_EQ(body["totalMessages"], 3);
}

// Two companion chats share one session name, and the session points to the one updated earlier
// (40 against 50). This separates the two lookups: the chat member follows the update time, the
// messages follow the session.
TEST_F(CompanionRoute, MessagesComeFromTheSessionsCurrentChat) {
    add_chat("comp", 50, "Companion", "companion-default", "companion:main");
    add_chat("newer", 40, "New Chat", "companion-default", "companion:main");
    add_message({.id = "old-msg", .chat_id = "comp", .content = "old", .created_at = 1});
    add_message({.id = "new-msg", .chat_id = "newer", .content = "new", .created_at = 2});
    ASSERT_TRUE(db::create_session(*store_, "s1", "companion:main", "agent", ""));
    ASSERT_TRUE(db::set_session_active_chat_id(*store_, "s1", "newer"));

    auto body = companion();
    EXPECT_EQ(body["chat"]["id"], "comp");  // the most recently updated companion row
    EXPECT_EQ(body["sessionKey"], "companion:main");
    // Messages of the two chats are not merged, and the total below counts the session's chat as
    // well.
    EXPECT_EQ(ids_of(body["messages"]), std::vector<std::string>{"new-msg"});
    EXPECT_EQ(body["totalMessages"], 1);
}

TEST_F(CompanionRoute, FreshConversationWithoutSessionMakesAnotherCompanionChat) {
    // No session name is given, so there is no session to carry on and the route has to add a
    // companion row.
    add_chat("old", 50, "Companion", "companion-default");
    add_message({.id = "kept", .chat_id = "old", .content = "remember", .created_at = 1});

    auto body = fresh();
    const std::string id = body["chat"]["id"].get<std::string>();
    EXPECT_NE(id, "old");
    EXPECT_EQ(body["chat"]["title"], "Companion");
    EXPECT_EQ(body["chat"]["userId"], "companion-default");
    EXPECT_EQ(body["sessionKey"], id);
    EXPECT_EQ(body["messages"], json::array());
    EXPECT_EQ(body["totalMessages"], 0);

    // The former conversation is kept: its row and its message stay in the database.
    EXPECT_EQ(companions(), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'old'"), 1);
    // Nothing marks the new chat as current. It is read from now on because its update time is
    // later than the 50 of the old one.
    auto now = companion();
    EXPECT_EQ(now["chat"]["id"], id);
    EXPECT_EQ(now["messages"], json::array());
}

// Starting afresh does not depend on an earlier read having made a companion chat, and it makes
// one row, not two.
TEST_F(CompanionRoute, FreshConversationOnAnEmptyDatabaseMakesOne) {
    auto body = fresh();
    EXPECT_EQ(body["chat"]["title"], "Companion");
    EXPECT_EQ(body["sessionKey"], body["chat"]["id"]);
    EXPECT_EQ(companions(), 1);
}

// With a session the new chat joins that session: the key stays, the pointer to the current chat
// moves and the session's counters start again.
TEST_F(CompanionRoute, FreshConversationOfASessionStartsItsNextChat) {
    const std::string key = "companion:main";
    add_chat("comp", 50, "Companion", "companion-default", key);
    add_message({.id = "before", .chat_id = "comp", .content = "earlier talk", .created_at = 1});
    // A run used the session: the manager knows its chat.
    auto session = sessions_->get_or_create(key, "");
    ASSERT_TRUE(session) << session.error().to_string();
    // Written straight to the store, so the manager is asked again on the next line, once comp is
    // the session's chat.
    ASSERT_TRUE(db::set_session_active_chat_id(*store_, session->id, "comp"));
    ASSERT_TRUE(sessions_->get_or_create(key, ""));
    // Fills the fields with values other than their cleared ones, so the check after the reset
    // cannot pass by chance.
    sql("UPDATE sessions SET message_count = 9, token_count = 99, summary = 'long story', active_task = 'task', "
        "last_summarized_count = 4 WHERE id = ?1",
        {session->id});
    // Shows the starting state: the listing by session key reads comp. Without this, the empty
    // listing further down would prove nothing.
    ASSERT_EQ(ids_of(ok_json(get("/chats/" + key + "/messages"))["messages"]), std::vector<std::string>{"before"});

    auto body = fresh();
    const std::string id = body["chat"]["id"].get<std::string>();
    EXPECT_TRUE(core::is_canonical_uuid(id)) << id;
    // A chat made for a session is titled "New Chat", not "Companion" as without one. It still
    // carries the companion's user id, which is how later reads find it.
    EXPECT_EQ(body["chat"]["title"], "New Chat");
    EXPECT_EQ(body["chat"]["sessionName"], key);
    EXPECT_EQ(body["chat"]["userId"], "companion-default");
    EXPECT_EQ(body["sessionKey"], key);
    EXPECT_EQ(body["messages"], json::array());
    EXPECT_EQ(body["totalMessages"], 0);

    EXPECT_EQ(text("SELECT active_chat_id FROM sessions WHERE id = ?1", {session->id}), id);
    // One row has to meet the conditions together. last_compacted_at is the exception among them:
    // it is set by the reset, not cleared.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE id = ?1 AND message_count = 0 AND token_count = 0 "
                    "AND summary = '' AND last_compacted_at IS NOT NULL AND last_summarized_count = 0 "
                    "AND active_task IS NULL AND work_tasks IS NULL",
                    {session->id}),
              1);
    // The session's listing and the companion now read the new, empty chat.
    EXPECT_EQ(ok_json(get("/chats/" + key + "/messages"))["messages"], json::array());
    auto now = companion();
    EXPECT_EQ(now["chat"]["id"], id);
    EXPECT_EQ(now["messages"], json::array());
    EXPECT_EQ(now["sessionKey"], key);
    // The earlier talk stays stored under its old chat; only the session's view of it has moved
    // on.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'comp'"), 1);
}

// Seeds messages with day markers. The marker alone decides the day: the times here are small
// numbers that have no relation to the dates.
class DayRoutes : public CompanionRoute {
protected:
    void seed_days() {
        add_chat("comp", 50, "Companion", "companion-default");
        add_chat("else", 60, "Other");
        // Starts at 1 so that the row added last can take time 0 and come before the others.
        int at = 1;
        auto msg = [&](const char* id, const char* chat, const char* role, std::optional<std::string> day,
                       const char* content = "x") {
            add_message({.id = id, .chat_id = chat, .role = role, .content = content, .created_at = at++,
                         .day_marker = std::move(day)});
        };
        msg("d1a", "comp", "user", "2025-01-01");
        msg("d1b", "comp", "assistant", "2025-01-01", "**yes**");
        msg("d3a", "comp", "tool", "2025-01-03");
        // Has no marker, so it belongs to no day and appears in neither list nor history.
        msg("none", "comp", "user", std::nullopt);
        msg("d2x", "else", "user", "2025-01-02");
        // Stored earlier in the day, inserted later.
        add_message({.id = "d1early", .chat_id = "comp", .content = "dawn", .created_at = 0,
                     .day_marker = "2025-01-01"});
    }
};

// Unlike the read of the companion itself, these two GETs do not make the chat they fail to find.
TEST_F(DayRoutes, WithoutCompanionChatBothAnswerEmptyAndMakeNothing) {
    EXPECT_EQ(get("/chats/days").body, R"({"days":[]})");
    EXPECT_EQ(get("/chats/history/2025-01-01").body, R"({"messages":[]})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM chats"), 0);
}

TEST_F(DayRoutes, ListsTheCompanionsDaysNewestFirst) {
    seed_days();
    struct Case {
        const char* query;
        const char* body;
    };
    // Limit and offset count days, not messages. 2025-01-01 has three: d1a, d1b and d1early. The
    // tool message of 2025-01-03 is counted as well, while 2025-01-02 is absent because it belongs
    // to another chat.
    const Case cases[] = {
        {"", R"({"days":[{"day":"2025-01-03","messageCount":1},{"day":"2025-01-01","messageCount":3}]})"},
        {"?limit=1", R"({"days":[{"day":"2025-01-03","messageCount":1}]})"},
        {"?limit=1&offset=1", R"({"days":[{"day":"2025-01-01","messageCount":3}]})"},
        {"?offset=2", R"({"days":[]})"},
    };
    for (const auto& c : cases) expect_get_answer(std::string("/chats/days") + c.query, 200, c.body);
    auto bad = get("/chats/days?limit=1&limit=1");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.body, "Failed to deserialize query string: duplicate field `limit`");
}

TEST_F(DayRoutes, HistoryOfADayIsOldestFirstAndPreparedForDisplay) {
    seed_days();
    struct Case {
        const char* day;
        std::vector<std::string> ids;
    };
    // Order follows the stored time, not the insertion, so d1early comes first. The day is
    // compared as plain text: a word that is no date, or a value with quotes in it, matches no row
    // and gives an empty list instead of an error.
    const Case cases[] = {
        {"2025-01-01", {"d1early", "d1a", "d1b"}},
        {"2025-01-03", {"d3a"}},
        {"2025-01-02", {}},  // another chat's day
        {"yesterday", {}},
        {"2025-01-01%27%20OR%20%271%27%3D%271", {}},
    };
    for (const auto& c : cases) {
        auto body = ok_json(get(std::string("/chats/history/") + c.day));
        EXPECT_EQ(ids_of(body["messages"]), c.ids) << c.day;
    }
    // The indexes follow the order above: 1 is d1a with the default content "x", 2 is d1b.
    auto day = ok_json(get("/chats/history/2025-01-01"))["messages"];
    // A user's plain text is shown from the server's HTML too.
    EXPECT_EQ(day[1]["html"], "<p>x</p>\n");
    EXPECT_EQ(day[2]["html"], "<p><strong>yes</strong></p>\n");
}

}  // namespace
}  // namespace orvo::server::test
