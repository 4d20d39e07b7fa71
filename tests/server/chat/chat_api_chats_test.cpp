// The chats routes over HTTP: list with paging, create, read, rename,
// delete, the JSON form of a chat and the precedence of the fixed paths.
#include "chat_api_fixture.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/uuid.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Adds four seeded chats to the shared HTTP fixture. Their times lie 100 apart, so the order of a
// list never depends on a tie.
class ChatsRoute : public ChatApiTest {
protected:
    // c1 is the oldest, c4 the most recently updated.
    void seed_four() {
        add_chat("c1", 100, "one");
        add_chat("c2", 200, "two");
        // The one time argument ends up as both createdAt and updatedAt. Only c3 is given a user
        // and a session name, so one list shows filled members next to null ones.
        add_chat("c3", 300, "three", "owner-1", "agent:main:web");
        add_chat("c4", 400, "four");
    }
};

TEST_F(ChatsRoute, ListPagesNewestFirstWithTheTotalOfAllChats) {
    seed_four();
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    };
    // A negative limit lifts the limit and a negative offset counts as 0, while a limit of 0 is a
    // real, empty page. Unknown parameters such as sort are ignored, and so is the empty pair
    // between two ampersands. For limit=2&offset=1 the list c4, c3, c2, c1 loses c4 and then gives
    // c3 and c2.
    const Case cases[] = {
        {"", {"c4", "c3", "c2", "c1"}},
        {"?limit=2&offset=1", {"c3", "c2"}},
        {"?limit=-1", {"c4", "c3", "c2", "c1"}},
        {"?offset=-5&limit=1", {"c4"}},
        {"?limit=0", {}},
        {"?limit=%2B2", {"c4", "c3"}},  // an encoded plus sign; a bare "+" is a space
        {"?sort=asc&limit=1", {"c4"}},
        {"?offset=4", {}},
        {"?limit=1&&offset=3", {"c1"}},
    };
    for (const auto& c : cases) {
        auto body = ok_json(get(std::string("/chats") + c.query));
        EXPECT_EQ(ids_of(body["chats"]), c.ids) << c.query;
        // The total is counted apart from the page: it stays 4 even for limit=0 and for an offset
        // past the end.
        EXPECT_EQ(body["total"], 4) << c.query;
    }
}

TEST_F(ChatsRoute, ListDefaultsToFiftyChats) {
    // The chats k0 to k54 get the times 1000 to 1054, so k54 is the newest. A page of 50 then runs
    // from k54 down to k5 (54 - 49), and k0 to k4 are left for a second page.
    for (int i = 0; i < 55; ++i) add_chat("k" + std::to_string(i), 1000 + i);
    auto body = ok_json(get("/chats"));
    ASSERT_EQ(body["chats"].size(), 50u);
    EXPECT_EQ(body["chats"][0]["id"], "k54");
    EXPECT_EQ(body["chats"][49]["id"], "k5");
    EXPECT_EQ(body["total"], 55);
}

TEST_F(ChatsRoute, ListRefusesBadPagingParameters) {
    struct Case {
        const char* query;
        const char* text;
    };
    // Unlike the negative numbers above, these values are refused instead of adjusted. The number
    // with 20 digits is well formed but beyond the signed 64-bit maximum of 9223372036854775807,
    // so it gets a message of its own. A repeated parameter is refused although both of its values
    // would parse. The answer is plain text, not the JSON error object of the other routes.
    const Case cases[] = {
        {"?limit=7.0", "Failed to deserialize query string: invalid digit found in string"},
        {"?limit=%207", "Failed to deserialize query string: invalid digit found in string"},
        {"?limit=", "Failed to deserialize query string: cannot parse integer from empty string"},
        {"?offset=abc", "Failed to deserialize query string: invalid digit found in string"},
        {"?limit=99999999999999999999", "Failed to deserialize query string: number too large to fit in target type"},
        {"?limit=1&limit=2", "Failed to deserialize query string: duplicate field `limit`"},
    };
    for (const auto& c : cases) expect_get_answer(std::string("/chats") + c.query, 400, c.text);
}

TEST_F(ChatsRoute, ChatJsonHasItsSixMembersInNameOrder) {
    seed_four();
    auto res = get("/chats?limit=2");
    // Compares the raw body, because two parsed json values are equal whatever the order of their
    // members was in the text. The page of two covers both forms: c4 with null user and session,
    // c3 with both set.
    EXPECT_EQ(res.body,
              R"({"chats":[{"createdAt":400,"id":"c4","sessionName":null,"title":"four","updatedAt":400,"userId":null},)"
              R"({"createdAt":300,"id":"c3","sessionName":"agent:main:web","title":"three","updatedAt":300,)"
              R"("userId":"owner-1"}],"total":4})");
}

TEST_F(ChatsRoute, CreateTakesAStringTitleElseNewChat) {
    struct Case {
        const char* body;
        const char* title;
    };
    // Falling back to the default depends on the type, not on the content: a number, a null or a
    // body that is no object gives "New Chat", while the empty string is a string and is kept.
    // Spaces around a title are not trimmed.
    const Case cases[] = {
        {"{}", "New Chat"},
        {R"({"title": 5})", "New Chat"},
        {R"({"title": null})", "New Chat"},
        {R"({"title": ""})", ""},
        {R"({"title": "  Plans  ", "other": 1})", "  Plans  "},
        {R"(["title"])", "New Chat"},
        {R"("just text")", "New Chat"},
    };
    for (const auto& c : cases) {
        auto chat = ok_json(post("/chats", c.body));
        EXPECT_EQ(chat["title"], c.title) << c.body;
        // Must be an ASSERT: get<std::string>() below throws when the id is not a string.
        ASSERT_TRUE(chat["id"].is_string());
        EXPECT_TRUE(core::is_canonical_uuid(chat["id"].get<std::string>())) << chat["id"];
        EXPECT_EQ(chat["createdAt"], chat["updatedAt"]);
        EXPECT_TRUE(chat["userId"].is_null());
        EXPECT_TRUE(chat["sessionName"].is_null());
        // Catches a member added to the answer, which the single checks above would not notice.
        EXPECT_EQ(chat.size(), 6u);
        // Stored as given, and not marked as a user's rename.
        EXPECT_EQ(count("SELECT COUNT(*) FROM chats WHERE id = ?1 AND title = ?2 AND title_custom = 0",
                        {chat["id"].get<std::string>(), std::string(c.title)}),
                  1)
            << c.body;
    }
}

TEST_F(ChatsRoute, CreateRefusesABodyThatIsNotJson) {
    auto before = count("SELECT COUNT(*) FROM chats");
    // The body is valid JSON, so the 415 can only be about the content type, not about parsing.
    // The second request below has the opposite fault: its JSON ends after the colon.
    auto no_type = server_->request("POST", "/api/v1/chats", "", "{}");
    EXPECT_EQ(no_type.status, 415);
    auto broken = post("/chats", "{\"title\":");
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chats"), before);
}

TEST_F(ChatsRoute, ShowAnswersTheChatOrNotFound) {
    seed_four();
    auto chat = ok_json(get("/chats/c3"));
    // Compares parsed values, so member order plays no part here; the list test above pins the
    // order.
    EXPECT_EQ(chat, json::parse(R"({"createdAt":300,"id":"c3","sessionName":"agent:main:web","title":"three",)"
                                R"("updatedAt":300,"userId":"owner-1"})"));
    // The id holds a space, a slash and a letter of two UTF-8 bytes (C3 A9). The route has to be
    // matched before %2F is decoded, otherwise the slash would split the id into two path
    // segments.
    add_chat("a b/é", 50, "spaced");
    EXPECT_EQ(ok_json(get("/chats/a%20b%2F%C3%A9"))["title"], "spaced");

    auto missing = get("/chats/nope");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"error":"not found"})");
}

TEST_F(ChatsRoute, RenameSetsAStringTitleMarksItAndMovesTheChatFirst) {
    seed_four();
    struct Case {
        const char* body;
        std::optional<std::string> title;  // absent: nothing changes
    };
    // An absent title and an empty title are different cases: the first leaves the row alone, the
    // second is a real rename to "". The optional keeps the two apart.
    const Case cases[] = {
        {"{}", std::nullopt},
        {R"({"title": null})", std::nullopt},
        {R"({"title": 3})", std::nullopt},
        {R"({"title": "Renamed"})", "Renamed"},
        {R"({"title": ""})", ""},
    };
    for (const auto& c : cases) {
        // Puts c1 back to its seeded state before each case. Without this, the mark and the time
        // of one rename would still be there when the next case is checked.
        sql("UPDATE chats SET title = 'one', title_custom = 0, updated_at = 100 WHERE id = 'c1'");
        auto res = put("/chats/c1", c.body);
        EXPECT_EQ(res.status, 200) << c.body;
        EXPECT_EQ(res.body, R"({"success":true})") << c.body;
        // The front of the list shows whether updated_at moved: c1 stands last with 100 and passes
        // c4 (400) only if the rename stamped a newer time.
        auto first = ok_json(get("/chats?limit=1"))["chats"][0];
        if (c.title) {
            EXPECT_EQ(first["id"], "c1") << c.body;
            EXPECT_EQ(first["title"], *c.title) << c.body;
            EXPECT_EQ(count("SELECT title_custom FROM chats WHERE id = 'c1'"), 1) << c.body;
        } else {
            // The request still answers success, yet c4 stays in front, so a body without a usable
            // title does not even touch the time.
            EXPECT_EQ(first["id"], "c4") << c.body;
            EXPECT_EQ(text("SELECT title FROM chats WHERE id = 'c1'"), "one") << c.body;
            EXPECT_EQ(count("SELECT title_custom FROM chats WHERE id = 'c1'"), 0) << c.body;
        }
    }
    // An id that matches no chat: success, nothing written.
    auto res = put("/chats/ghost", R"({"title": "x"})");
    // A rename never creates the missing chat, and the caller cannot tell from the answer that
    // nothing matched.
    EXPECT_EQ(res.body, R"({"success":true})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM chats WHERE id = 'ghost'"), 0);
}

TEST_F(ChatsRoute, DeleteRemovesTheChatWithItsMessagesAndDocuments) {
    seed_four();
    add_message({.id = "m1", .chat_id = "c2", .content = "hi"});
    add_message({.id = "m2", .chat_id = "c2", .role = "assistant", .content = "hello"});
    // The control row: it belongs to another chat and must outlive the delete of c2.
    add_message({.id = "m3", .chat_id = "c1", .content = "other chat"});
    sql("INSERT INTO work_documents (id, chat_id, filename, kind) VALUES ('d1', 'c2', 'a.md', 'document')");

    auto res = del("/chats/c2");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"success":true})");
    EXPECT_EQ(get("/chats/c2").status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'c2'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM work_documents WHERE chat_id = 'c2'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'c1'"), 1);
    EXPECT_EQ(ok_json(get("/chats"))["total"], 3);

    // Deleting is repeatable: a second call finds no row and gives the same answer as the first.
    auto again = del("/chats/c2");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, R"({"success":true})");
}

// A failing delete of the chat row leaves its messages in place.
TEST_F(ChatsRoute, FailedDeleteLosesNoMessages) {
    seed_four();
    add_message({.id = "m1", .chat_id = "c2", .content = "keep me"});
    // RAISE(ABORT) undoes only the statement that fired the trigger, not earlier statements of the
    // same transaction. Messages deleted before the chat row would therefore stay lost unless the
    // whole transaction is rolled back.
    sql("CREATE TRIGGER no_chat_delete BEFORE DELETE ON chats BEGIN SELECT RAISE(ABORT, 'chats are locked'); END");
    auto res = del("/chats/c2");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, R"({"error":"database error: chats are locked"})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'c2'"), 1);
    EXPECT_EQ(ok_json(get("/chats/c2"))["id"], "c2");
}

// The fixed paths of the chats group reach their own routes, never show_chat.
TEST_F(ChatsRoute, FixedPathsWinOverTheChatId) {
    // Chats whose ids equal the fixed path segments.
    for (const char* id : {"search", "companion", "days", "history", "message", "messages"}) add_chat(id, 10, "trap");
    struct Case {
        const char* method;
        const char* path;
        const char* member;  // a member only the intended route answers
    };
    // The trap chats make a wrong match visible: show_chat would find a row and answer 200 with a
    // title, not a 404. Hence the check for a member of the intended route and the one against
    // "title". The search names a chat that does not exist and still answers a list.
    const Case cases[] = {
        {"GET", "/chats/search?chat_id=x", "messages"},
        {"GET", "/chats/days", "days"},
        {"GET", "/chats/history/2025-01-01", "messages"},
        {"GET", "/chats/companion", "sessionKey"},
        {"POST", "/chats/companion/new", "sessionKey"},
    };
    for (const auto& c : cases) {
        // The method differs by case, so this calls the server directly and has to spell out the
        // prefix that get and post take for granted.
        auto res = server_->request(c.method, std::string("/api/v1") + c.path);
        auto body = ok_json(res);
        EXPECT_TRUE(body.contains(c.member)) << c.path << ": " << res.body;
        EXPECT_FALSE(body.contains("title")) << c.path;
    }
    // POST /chats/message is the send route (its validation answers).
    auto sent = post("/chats/message", "{}");
    EXPECT_EQ(sent.status, 400);
    EXPECT_EQ(sent.body, R"({"error":"validation error: chatId required"})");
    // And a chat id that is no fixed path still reaches show_chat.
    EXPECT_EQ(ok_json(get("/chats/history"))["title"], "trap");
    // These words are fixed only in longer paths or for other methods: /chats/history needs a day
    // after it, so the bare GET is an ordinary chat id.
    EXPECT_EQ(ok_json(get("/chats/messages"))["title"], "trap");
}

}  // namespace
}  // namespace orvo::server::test
