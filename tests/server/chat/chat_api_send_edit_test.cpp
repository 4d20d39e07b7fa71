// Storing a message and editing a user message over HTTP.
#include "chat_api_fixture.h"

#include <ctime>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/uuid.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

using SendEditRoute = ChatApiTest;

// Posts new messages and edits, then reads the tables directly, so that the reply and the stored
// rows are both checked. Chats start with small fixed timestamps, which makes a send visible as a
// newer updated_at. The edit tests share one seeded conversation: an edit replaces the text of a
// user message and removes what was inserted after it in the same chat. Refused and failed
// requests must leave the rows as they were.
TEST_F(SendEditRoute, SendRefusesWhatItCannotStore) {
    add_chat("c1", 100);
    struct Case {
        const char* body;
        int status;
        const char* error;  // the exact body, or its beginning for database errors
    };
    // chatId is checked before content, so an empty object complains about chatId. A value of the
    // wrong type counts as missing, and so does a body that is an array. An unknown role is
    // refused by the database and an unknown chat is answered as not found.
    const Case cases[] = {
        {"{}", 400, R"({"error":"validation error: chatId required"})"},
        {R"({"content":"x"})", 400, R"({"error":"validation error: chatId required"})"},
        {R"({"chatId":5,"content":"x"})", 400, R"({"error":"validation error: chatId required"})"},
        {R"(["c1","x"])", 400, R"({"error":"validation error: chatId required"})"},
        {R"({"chatId":"c1"})", 400, R"({"error":"validation error: content required"})"},
        {R"({"chatId":"c1","content":null})", 400, R"({"error":"validation error: content required"})"},
        {R"({"chatId":"c1","content":"hi","role":"robot"})", 500, R"({"error":"database error: )"},
        {R"({"chatId":"ghost","content":"hi"})", 404, R"({"error":"not found"})"},
    };
    for (const auto& c : cases) {
        auto res = post("/chats/message", c.body);
        EXPECT_EQ(res.status, c.status) << c.body;
        // The rest of a database error is the database's own wording, so just the fixed beginning
        // is compared.
        if (c.status == 500) {
            EXPECT_TRUE(res.body.starts_with(c.error)) << c.body << ": " << res.body;
        } else {
            EXPECT_EQ(res.body, c.error) << c.body;
        }
    }
    // One check after the loop is enough: a row stored by one of the refused requests would still
    // be in the table.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 0);
    // Still the seeded 100, so a refused send does not move the chat up either.
    EXPECT_EQ(count("SELECT updated_at FROM chats WHERE id = 'c1'"), 100);
}

TEST_F(SendEditRoute, SendStoresTheMessageAndTouchesTheChat) {
    add_chat("c1", 100);
    add_chat("c2", 200);
    struct Case {
        const char* body;
        const char* role;
        const char* content;
    };
    // A role that is missing or no string falls back to user. Empty content is accepted, unlike
    // missing content, and metadata sent in the body is ignored along with unknown members.
    const Case cases[] = {
        {R"({"chatId":"c1","content":"hello"})", "user", "hello"},
        {R"({"chatId":"c1","content":""})", "user", ""},
        {R"({"chatId":"c1","content":"answer","role":"assistant"})", "assistant", "answer"},
        {R"({"chatId":"c1","content":"x","role":7,"metadata":"{}"})", "user", "x"},
        {R"({"chatId":"c1","content":"note","role":"system","extra":[1]})", "system", "note"},
    };
    // Whole seconds, taken before the first request. A send within the same second gives an equal
    // value, hence the >= comparisons below.
    const auto started = static_cast<std::int64_t>(std::time(nullptr));
    for (const auto& c : cases) {
        // Puts c1 behind c2, which stays at 200, so c1 can lead the listing of one chat only if
        // this very send raised its updated_at.
        sql("UPDATE chats SET updated_at = 100 WHERE id = 'c1'");
        auto m = ok_json(post("/chats/message", c.body));
        // Stops here because get<std::string>() throws on a value that is no string.
        ASSERT_TRUE(m["id"].is_string()) << c.body;
        const std::string id = m["id"].get<std::string>();
        EXPECT_TRUE(core::is_canonical_uuid(id)) << id;
        EXPECT_EQ(m["chatId"], "c1");
        EXPECT_EQ(m["role"], c.role) << c.body;
        EXPECT_EQ(m["content"], c.content) << c.body;
        EXPECT_GE(m["createdAt"].get<std::int64_t>(), started);
        for (const char* member : {"metadata", "dayMarker", "toolCalls", "toolResults", "tokenEstimate", "html"}) {
            EXPECT_TRUE(m[member].is_null()) << member << " " << c.body;
        }
        EXPECT_EQ(m.size(), 11u);
        // Matching id, role and content together shows that the reply describes the stored row;
        // the NULL conditions show that metadata from the request was not kept.
        EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE id = ?1 AND role = ?2 AND content = ?3 "
                        "AND metadata IS NULL AND day_marker IS NULL",
                        {id, std::string(c.role), std::string(c.content)}),
                  1)
            << c.body;
        // The chat is the most recently updated one again.
        EXPECT_GE(count("SELECT updated_at FROM chats WHERE id = 'c1'"), started) << c.body;
        EXPECT_EQ(ok_json(get("/chats?limit=1"))["chats"][0]["id"], "c1");
    }
}

// One conversation with each role in it and a foreign message, x1, inserted between m5 and m6. A
// cut that went by insertion position without looking at the chat would take x1 along.
class EditRoute : public SendEditRoute {
protected:
    void SetUp() override {
        // The base setup comes first, since the inserts below need what it prepares.
        SendEditRoute::SetUp();
        add_chat("c1", 100);
        add_chat("c2", 100);
        add_message({.id = "m1", .chat_id = "c1", .role = "user", .content = "first", .created_at = 10});
        // Carries metadata so that a successful edit can be seen to clear it and a refused one to
        // keep it.
        add_message({.id = "m2", .chat_id = "c1", .role = "user", .content = "second", .created_at = 20,
                     .metadata = R"({"attachments":[1]})"});
        add_message({.id = "m3", .chat_id = "c1", .role = "assistant", .content = "third", .created_at = 30});
        add_message({.id = "m4", .chat_id = "c1", .role = "tool", .content = "fourth", .created_at = 40});
        add_message({.id = "m5", .chat_id = "c1", .role = "system", .content = "fifth", .created_at = 50});
        // Stored after c1's messages, in another chat.
        add_message({.id = "x1", .chat_id = "c2", .role = "user", .content = "elsewhere", .created_at = 60});
        // Stored later but stamped earlier: insertion order decides.
        add_message({.id = "m6", .chat_id = "c1", .role = "user", .content = "late", .created_at = 5});
    }
    // In insertion order: m6 stands last although its timestamp is the smallest.
    const std::vector<std::string> all_c1 = {"m1", "m2", "m3", "m4", "m5", "m6"};
};

TEST_F(EditRoute, RefusesAndChangesNothing) {
    struct Case {
        const char* id;
        const char* body;
        int status;
        const char* answer;  // nullptr: the extractor's text, not checked
    };
    // The id m2 is editable, so its three rows fail on the body alone: content that is missing or
    // no string gives 422, JSON that breaks off gives 400.
    const Case cases[] = {
        {"nope", R"({"content":"x"})", 404, R"({"error":"not found"})"},
        {"m3", R"({"content":"x"})", 400, R"({"error":"validation error: can only edit user messages"})"},
        {"m4", R"({"content":"x"})", 400, R"({"error":"validation error: can only edit user messages"})"},
        {"m5", R"({"content":"x"})", 400, R"({"error":"validation error: can only edit user messages"})"},
        {"m2", R"({})", 422, nullptr},
        {"m2", R"({"content":5})", 422, nullptr},
        {"m2", R"({"content":)", 400, nullptr},
    };
    for (const auto& c : cases) {
        auto res = post(std::string("/chats/messages/") + c.id + "/edit", c.body);
        EXPECT_EQ(res.status, c.status) << c.id << " " << c.body;
        if (c.answer) {
            EXPECT_EQ(res.body, c.answer) << c.id;
        }
        // Checked after each request, since m2 has messages after it and a half-done edit would
        // show as a shorter list or a changed text.
        EXPECT_EQ(message_ids("c1"), all_c1) << c.id << " " << c.body;
        EXPECT_EQ(text("SELECT content FROM chat_messages WHERE id = 'm2'"), "second");
        EXPECT_EQ(text("SELECT metadata FROM chat_messages WHERE id = 'm2'"), R"({"attachments":[1]})");
    }
    // Bypasses the post helper to pass an empty content type. The JSON and the target are both
    // valid, so the type alone accounts for the 415.
    auto untyped = server_->request("POST", "/api/v1/chats/messages/m2/edit", "", R"({"content":"x"})");
    EXPECT_EQ(untyped.status, 415);
    EXPECT_EQ(message_ids("c1"), all_c1);
}

// m2 is the second of six, and m3 to m6 go. m6 goes too although it is stamped 5, before m2's 20,
// because the cut follows insertion. Unlike a send, an edit leaves updated_at at 100.
TEST_F(EditRoute, ReplacesTheTextClearsMetadataAndCutsOnlyItsChat) {
    auto res = post("/chats/messages/m2/edit", R"({"content":"second, edited","other":true})");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"chatId":"c1","success":true})");
    EXPECT_EQ(message_ids("c1"), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(message_ids("c2"), std::vector<std::string>{"x1"});
    EXPECT_EQ(text("SELECT content FROM chat_messages WHERE id = 'm2'"), "second, edited");
    EXPECT_EQ(text("SELECT metadata FROM chat_messages WHERE id = 'm2'"), std::nullopt);
    EXPECT_EQ(count("SELECT updated_at FROM chats WHERE id = 'c1'"), 100);
}

// m6 was inserted last but stamped earliest. A cut by time would delete m1 to m5, stamped 10 to
// 50; by insertion nothing follows it. Empty text is a valid replacement.
TEST_F(EditRoute, EditingTheLastMessageDeletesNothing) {
    auto res = post("/chats/messages/m6/edit", R"({"content":""})");
    EXPECT_EQ(res.body, R"({"chatId":"c1","success":true})");
    EXPECT_EQ(message_ids("c1"), all_c1);
    EXPECT_EQ(text("SELECT content FROM chat_messages WHERE id = 'm6'"), "");
    EXPECT_EQ(message_ids("c2"), std::vector<std::string>{"x1"});
}

// When the cut fails the new text is not kept either.
TEST_F(EditRoute, FailedCutKeepsTheOldText) {
    // The trigger fires per deleted row, so the edit needs messages after its target; m1 has five.
    // ABORT undoes just the failing statement, so the old text survives only if the update and the
    // delete share a transaction that is rolled back.
    sql("CREATE TRIGGER no_message_delete BEFORE DELETE ON chat_messages "
        "BEGIN SELECT RAISE(ABORT, 'messages are locked'); END");
    auto res = post("/chats/messages/m1/edit", R"({"content":"changed"})");
    EXPECT_EQ(res.status, 500);
    // The trigger's own message reaches the client behind the usual database error prefix.
    EXPECT_EQ(res.body, R"({"error":"database error: messages are locked"})");
    EXPECT_EQ(text("SELECT content FROM chat_messages WHERE id = 'm1'"), "first");
    EXPECT_EQ(message_ids("c1"), all_c1);
}

}  // namespace
}  // namespace orvo::server::test
