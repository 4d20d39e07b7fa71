// The message listing over HTTP (the window within its row and byte limits,
// the `before` cursor, session names, totals, Markdown for assistant
// messages) and the tool-output route.
#include "chat_api_fixture.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "db/session_queries.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Seeds chats directly in the store, asks the routes for them and compares ids, totals or whole
// bodies. Bulk seeding and the expected windows share one id pattern, so a window can be stated by
// its first and last number. Paging feeds the oldest id of one window back as the cursor of the
// next. Tool output is looked up by call id within one chat, in the results of tool messages and
// in the metadata of assistant messages, and an id found in neither gets an empty output instead
// of an error.
class MessagesRoute : public ChatApiTest {
protected:
    // `n` user messages of `bytes` bytes each in chat `chat_id`, ids m001...,
    // one second apart, oldest first.
    void seed_run(const std::string& chat_id, int n, int bytes) {
        // The hex form of a zero blob has two digits per byte, and each pair becomes one x: 3
        // bytes give 000000 and then xxx. n must be at least 1, because the recursion selects its
        // first term unconditionally and 0 would still insert m001.
        sql("INSERT INTO chat_messages (id, chat_id, role, content, created_at) "
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ?1) "
            "SELECT printf('m%03d', i), ?2, 'user', substr(replace(hex(zeroblob(?3)), '00', 'x'), 1, ?3), 1000 + i "
            "FROM k",
            {n, chat_id, bytes});
    }
    // m(first) ... m(last), oldest first.
    static std::vector<std::string> range(int first, int last) {
        // Both ends are included, and first greater than last gives an empty list.
        std::vector<std::string> out;
        for (int i = first; i <= last; ++i) {
            // Room for the m, six digits and the terminator; a longer number would be cut off by
            // snprintf, not written past the end.
            char buf[8];
            // Has to stay the same pattern as in seed_run, or expected and seeded ids no longer
            // match.
            std::snprintf(buf, sizeof buf, "m%03d", i);
            out.emplace_back(buf);
        }
        return out;
    }
};

// Counting starts at the newest row and goes back; the row that brings the sum up to the budget is
// still kept. With 301 and rows of 100, three rows give 300, which falls short, so a fourth is
// taken and the window is m007 to m010. The limit of 250 rows and the minimum of two override the
// budget.
TEST_F(MessagesRoute, WindowKeepsAtMost250RowsWithinTheBudgetAndAtLeastTwo) {
    struct Case {
        int rows;
        int bytes;
        const char* query;
        // Rows minus kept rows plus one: 300 rows of which 120 are kept start at 300 - 120 + 1 =
        // 181.
        int first_kept;  // the window is m(first_kept) .. m(rows)
    };
    // A budget of 0 or -1 is already reached before the first row, so the minimum of two applies.
    // A chat with a single message simply answers that one.
    const Case cases[] = {
        {3, 10000, "", 2},                  // the second row reaches the budget
        {300, 100, "", 181},                // 120 rows sum to exactly 12,000
        {300, 10, "", 51},                  // never reaches it: the 250 newest
        {500, 1, "?max_chars=12000", 251},  // 250 rows at most
        {5, 1, "?max_chars=0", 4},          // always the two newest
        {5, 1, "?max_chars=-1", 4},
        {1, 1, "?max_chars=0", 1},
        {4, 5000, "", 2},                   // 5,000 + 5,000 + 5,000 reaches it at the third
        {10, 100, "?max_chars=250", 8},     // 100 + 100 + 100 >= 250
        {10, 100, "?max_chars=301", 7},
    };
    for (const auto& c : cases) {
        // The ids m001 onwards and the chat w recur in the next row, so both tables are emptied
        // first, messages before the chats they name.
        sql("DELETE FROM chat_messages");
        sql("DELETE FROM chats");
        add_chat("w", 1);
        seed_run("w", c.rows, c.bytes);
        auto body = ok_json(get(std::string("/chats/w/messages") + c.query));
        std::string label = std::to_string(c.rows) + "x" + std::to_string(c.bytes) + c.query;
        EXPECT_EQ(ids_of(body["messages"]), range(c.first_kept, c.rows)) << label;
        // The total covers the chat and not the window: 300 rows of 10 bytes list 250 messages and
        // still report 300.
        EXPECT_EQ(body["totalMessages"], c.rows) << label;
    }
}

// A chat that does not exist is answered like an empty one, with 200 and not 404. Comparing the
// raw body also fixes the compact form and the member order.
TEST_F(MessagesRoute, UnknownOrEmptyChatAnswersAnEmptyWindow) {
    add_chat("empty", 1);
    for (const char* path : {"/chats/empty/messages", "/chats/no-such-chat/messages"}) {
        auto res = get(path);
        EXPECT_EQ(res.status, 200) << path;
        EXPECT_EQ(res.body, R"({"messages":[],"totalMessages":0})") << path;
    }
}

// A budget of 0 makes pages of two, so the seven messages arrive as b a, then d c, then f e, then
// older, and a fifth, empty page ends the loop.
TEST_F(MessagesRoute, BeforeCursorPagesBackWithoutOverlapWithinOneSecond) {
    add_chat("w", 1);
    // Six messages of the same second whose ids sort against insertion order.
    const std::vector<std::string> ids = {"f", "e", "d", "c", "b", "a"};
    for (const auto& id : ids) add_message({.id = id, .chat_id = "w", .content = "x", .created_at = 500});
    // Inserted last but stamped earliest, and expected first: time orders the messages, and
    // insertion order settles ties within a second.
    add_message({.id = "older", .chat_id = "w", .content = "x", .created_at = 400});

    std::vector<std::string> seen;
    std::string query = "?max_chars=0";
    // The bound ends the test even if a cursor stops advancing; the repeated ids then fail the
    // final comparison.
    for (int page = 0; page < 10; ++page) {
        auto body = ok_json(get("/chats/w/messages" + query));
        auto window = ids_of(body["messages"]);
        // Checked before the break, so the empty last page must report 7 as well: the cursor does
        // not affect the total.
        EXPECT_EQ(body["totalMessages"], 7);
        // Must come before window.front(), which is undefined on an empty vector.
        if (window.empty()) break;
        EXPECT_LE(window.size(), 2u);
        // Pages arrive newest first but are oldest first inside, so each goes in front of what was
        // seen, in its own order.
        seen.insert(seen.begin(), window.begin(), window.end());
        // The cursor is exclusive: before=b answers d and c, without b itself.
        query = "?max_chars=0&before=" + window.front();
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"older", "f", "e", "d", "c", "b", "a"}));
}

// Two kinds of failure. A query that cannot be parsed gets 400 and plain text, while a cursor that
// parses but names no message gets 500 and a JSON error. An empty before counts as a cursor, not
// as an absent one, and a repeated name is refused even when both values are equal.
TEST_F(MessagesRoute, RefusesABadQueryAndAnUnknownCursor) {
    add_chat("w", 1);
    seed_run("w", 3, 1);
    struct Case {
        const char* query;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"?max_chars=abc", 400, "Failed to deserialize query string: invalid digit found in string"},
        {"?max_chars=", 400, "Failed to deserialize query string: cannot parse integer from empty string"},
        {"?before=a&before=b", 400, "Failed to deserialize query string: duplicate field `before`"},
        {"?max_chars=1&max_chars=1", 400, "Failed to deserialize query string: duplicate field `max_chars`"},
        {"?before=nope", 500, R"({"error":"database error: Query returned no rows"})"},
        {"?before=", 500, R"({"error":"database error: Query returned no rows"})"},
    };
    for (const auto& c : cases) expect_get_answer(std::string("/chats/w/messages") + c.query, c.status, c.body);
    // Other names are ignored.
    EXPECT_EQ(ok_json(get("/chats/w/messages?limit=1&x=y"))["messages"].size(), 3u);
}

// The same string is both a session name and the id of a chat with a message of its own, so the
// route has to choose. The session wins: its active chat is listed and in-named does not appear.
TEST_F(MessagesRoute, ASessionNameReadsTheSessionsChat) {
    add_chat("real-chat", 1);
    add_chat("agent:main:web", 1);
    add_message({.id = "in-real", .chat_id = "real-chat", .content = "here"});
    add_message({.id = "in-named", .chat_id = "agent:main:web", .content = "not here"});
    ASSERT_TRUE(db::create_session(*store_, "s1", "agent:main:web", "agent", ""));
    // This link is what leads from the name to real-chat. A failed setup step stops the test,
    // since the answers below would mean nothing without it.
    ASSERT_TRUE(db::set_session_active_chat_id(*store_, "s1", "real-chat"));

    auto body = ok_json(get("/chats/agent:main:web/messages"));
    EXPECT_EQ(ids_of(body["messages"]), std::vector<std::string>{"in-real"});
    EXPECT_EQ(body["totalMessages"], 1);
    // The chat id itself still reads its own rows.
    EXPECT_EQ(ids_of(ok_json(get("/chats/real-chat/messages"))["messages"]), std::vector<std::string>{"in-real"});
}

// The tool and system messages are listed but not counted, so four messages come with a total of 2
// and a window can be longer than the total. The assistant message counts although its content is
// empty.
TEST_F(MessagesRoute, TotalCountsUserAndAssistantMessagesOnly) {
    add_chat("w", 1);
    add_message({.id = "1", .chat_id = "w", .role = "user", .content = "q", .created_at = 1});
    add_message({.id = "2", .chat_id = "w", .role = "assistant", .content = "", .created_at = 2,
                 .tool_calls = R"([{"id":"t1","name":"x","input":{}}])"});
    add_message({.id = "3", .chat_id = "w", .role = "tool", .content = "", .created_at = 3,
                 .tool_results = R"([{"tool_call_id":"t1","content":"r","is_error":false}])"});
    add_message({.id = "4", .chat_id = "w", .role = "system", .content = "s", .created_at = 4});
    auto body = ok_json(get("/chats/w/messages"));
    EXPECT_EQ(ids_of(body["messages"]), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(body["totalMessages"], 2);
}

// The whole body is compared, so a new, renamed or reordered member fails here. Members without a
// value are sent as null, not left out.
TEST_F(MessagesRoute, MessageJsonHasElevenMembersInNameOrder) {
    add_chat("w", 1);
    add_message({.id = "u1", .chat_id = "w", .content = "plain", .created_at = 7});
    // Fills two columns, so that one member appears as a number and one as a string beside the
    // three that stay null.
    sql("UPDATE chat_messages SET token_estimate = 3, day_marker = '2025-02-03' WHERE id = 'u1'");
    auto res = get("/chats/w/messages");
    EXPECT_EQ(
        res.body,
        R"({"messages":[{"chatId":"w","content":"plain","createdAt":7,"dayMarker":"2025-02-03","html":"<p>plain</p>\n",)"
        R"("id":"u1","metadata":null,"role":"user","tokenEstimate":3,"toolCalls":null,"toolResults":null}],)"
        R"("totalMessages":1})");
}

// The role decides. Assistant text is rendered, with raw HTML replaced by a comment and the
// javascript: target emptied while the link text stays. User text with raw HTML or a bare www
// address gets null, and so does text of the role system or Assistant.
TEST_F(MessagesRoute, AssistantMarkdownBecomesSafeHtml) {
    struct Case {
        const char* role;
        const char* content;
        std::optional<std::string> html;  // absent: null
    };
    const Case cases[] = {
        {"assistant", "**bold** and ~~gone~~", "<p><strong>bold</strong> and <del>gone</del></p>\n"},
        {"assistant", "| a | b |\n|---|---|\n| 1 | 2 |",
         "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n<td>2</td>\n"
         "</tr>\n</tbody>\n</table>\n"},
        {"assistant", "<script>alert(1)</script>", "<!-- raw HTML omitted -->\n"},
        {"assistant", "hi <img src=x onerror=alert(1)> there", "<p>hi <!-- raw HTML omitted --> there</p>\n"},
        {"assistant", "[click](javascript:alert(1))", "<p><a href=\"\">click</a></p>\n"},
        {"assistant", "[site](https://example.com/a?b=1&c=2)",
         "<p><a href=\"https://example.com/a?b=1&amp;c=2\">site</a></p>\n"},
        {"assistant", "www.example.com", "<p>www.example.com</p>\n"},  // no autolink extension
        {"assistant", "", std::nullopt},
        // a user's text as the interface renders it (a newline is a line break), where the two agree
        {"user", "**bold**", "<p><strong>bold</strong></p>\n"},
        {"user", "one\ntwo", "<p>one<br />\ntwo</p>\n"},
        {"user", "hi <b>there</b>", std::nullopt},
        {"user", "see www.example.com", std::nullopt},
        {"user", "", std::nullopt},
        {"system", "**bold**", std::nullopt},
        {"Assistant", "**bold**", std::nullopt},
    };
    add_chat("w", 1);
    int n = 0;
    for (const auto& c : cases) {
        // Increasing timestamps make the listing follow the table, which lets the loop below pair
        // messages[i] with cases[i]. The unchecked insert is needed for the role Assistant.
        add_unchecked_message({.id = "m" + std::to_string(n), .chat_id = "w", .role = c.role, .content = c.content,
                               .created_at = 100 + n});
        ++n;
    }
    auto body = ok_json(get("/chats/w/messages"));
    // Stops on a size mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(body["messages"].size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& html = body["messages"][i]["html"];
        if (cases[i].html) {
            EXPECT_EQ(html, *cases[i].html) << cases[i].content;
        } else {
            EXPECT_TRUE(html.is_null()) << cases[i].role << " " << cases[i].content;
        }
        // The source text is sent unchanged next to the html, markup included.
        EXPECT_EQ(body["messages"][i]["content"], cases[i].content);
    }
}

// The seeds mix real answers with near misses: ids that begin alike, text that is no JSON, values
// of the wrong type, another chat and another role. A miss of whatever kind answers 200 with an
// empty output and isError false.
TEST_F(MessagesRoute, ToolOutputFromResultsThenMetadata) {
    add_chat("t", 1);
    add_chat("other", 1);
    int at = 100;
    // at is captured by reference and shared with the assistant messages below, so every message
    // is one second after the previous one.
    auto tool = [&](const std::string& id, const std::string& results, const std::string& chat = "t") {
        add_message({.id = id, .chat_id = chat, .role = "tool", .content = "", .created_at = at++,
                     .tool_results = results});
    };
    tool("r1", R"([{"tool_call_id":"call_12","content":"twelve","is_error":false}])");
    // An error needs a real JSON true; the string "true" and the number 1 both read as false.
    // Content that is no string gives an empty output, and the element without an id is passed
    // over.
    tool("r2", R"([{"tool_call_id":"call_e","content":"bad","is_error":true},)"
               R"({"tool_call_id":"call_s","content":"str","is_error":"true"},)"
               R"({"tool_call_id":"call_n","content":5,"is_error":1},{}])");
    // call_1 is a prefix of call_12, stored earlier, so a lookup that stopped at a text match
    // would answer "twelve" here instead of "one".
    tool("r3", R"([{"tool_call_id":"call_1","content":"one"}])");
    // Contains meta_ok as a prefix of a longer id. The lookup has to reject it and go on to the
    // metadata, where the output is "fine".
    tool("r4", R"([{"tool_call_id":"meta_ok_longer","content":"wrong"}])");
    // Holds the text meta_err but does not parse; it must not keep the lookup from reaching the
    // metadata of a2.
    tool("r5", "not json at all meta_err");
    tool("r6", R"([{"tool_call_id":"elsewhere","content":"other chat"}])", "other");
    add_message({.id = "a0", .chat_id = "t", .role = "assistant", .content = "no metadata", .created_at = at++});
    // Unreadable metadata is stepped over and does not fail the request.
    add_message({.id = "a1", .chat_id = "t", .role = "assistant", .content = "bad", .created_at = at++,
                 .metadata = "{not json"});
    // The 7 is skipped as no object. Here status decides the error flag: "error" gives true,
    // "complete" gives false, and a call without output gives an empty text.
    add_message({.id = "a2", .chat_id = "t", .role = "assistant", .content = "calls", .created_at = at++,
                 .metadata = R"({"toolCalls":[7,{"id":"meta_err","status":"error","output":"failed out"},)"
                             R"({"id":"meta_ok","status":"complete","output":"fine"},)"
                             R"({"id":"meta_none","status":"complete"}]})"});
    // The id and output are well formed, but the role is user, so the lookup does not use them.
    add_message({.id = "a3", .chat_id = "t", .role = "user", .content = "", .created_at = at++,
                 .metadata = R"({"toolCalls":[{"id":"user_call","output":"from a user message"}]})"});

    struct Case {
        const char* call;
        const char* body;
    };
    // %25 is the URL form of a single %, which is a wildcard in SQL LIKE; as a call id it must
    // match nothing.
    const Case cases[] = {
        {"call_12", R"({"isError":false,"output":"twelve"})"},
        {"call_e", R"({"isError":true,"output":"bad"})"},
        {"call_s", R"({"isError":false,"output":"str"})"},
        {"call_n", R"({"isError":false,"output":""})"},
        {"call_1", R"({"isError":false,"output":"one"})"},
        {"meta_err", R"({"isError":true,"output":"failed out"})"},
        {"meta_ok", R"({"isError":false,"output":"fine"})"},
        {"meta_none", R"({"isError":false,"output":""})"},
        {"user_call", R"({"isError":false,"output":""})"},
        {"elsewhere", R"({"isError":false,"output":""})"},
        {"unknown", R"({"isError":false,"output":""})"},
        {"%25", R"({"isError":false,"output":""})"},
    };
    for (const auto& c : cases) expect_get_answer(std::string("/chats/t/tool-output/") + c.call, 200, c.body);
    EXPECT_EQ(get("/chats/other/tool-output/elsewhere").body, R"({"isError":false,"output":"other chat"})");
}

// The old message is stamped 1 and the run 1001 to 1100, which makes it the 101st from the newest
// and out of reach. Removing m001 leaves 99 newer ones, so it becomes the hundredth and is found.
// The user messages use up places although they hold no calls.
TEST_F(MessagesRoute, ToolOutputMetadataLookupReadsTheLastHundredMessages) {
    add_chat("t", 1);
    add_message({.id = "old", .chat_id = "t", .role = "assistant", .content = "x", .created_at = 1,
                 .metadata = R"({"toolCalls":[{"id":"early","output":"too old","status":"complete"}]})"});
    seed_run("t", 100, 1);
    EXPECT_EQ(get("/chats/t/tool-output/early").body, R"({"isError":false,"output":""})");
    sql("DELETE FROM chat_messages WHERE id = 'm001'");
    EXPECT_EQ(get("/chats/t/tool-output/early").body, R"({"isError":false,"output":"too old"})");
}

}  // namespace
}  // namespace orvo::server::test
