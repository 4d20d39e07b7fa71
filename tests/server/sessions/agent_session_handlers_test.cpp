// The session routes over a real server on a real migrated database: the
// listing with its paging and the golden session object, the message pages
// counted back from the newest message or from before one, the lookup by
// id or by session key, and DELETE. The last tests chat over the interface
// socket first and read that chat back, also after a session reset.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "db/chat_queries.h"
#include "handler_store_fixture.h"
#include "net/http_client.h"
#include "server/sessions/session_handlers.h"
#include "socket_app_fixture.h"
#include "support/fake_provider.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// Checks the session routes from two sides. The fixture writes sessions, chats and messages
// straight into the tables, so the expected pages are known without running the code that normally
// stores them. A session reaches its messages through a chat id, so most tests first tie a session
// row to a chat and then read pages over HTTP. ChatApp goes the other way: a scripted provider
// answers real prompts over the socket, and the rows that such a chat leaves behind are read,
// reset and deleted through the same kind of requests.
class SessionRoutesTest : public HandlerStoreTest {
protected:
    // The routes are registered before serve() starts the server. The second argument is null, so
    // the cases built on this fixture have to pass without it.
    void SetUp() override {
        HandlerStoreTest::SetUp();
        register_session_handlers(store_, nullptr, parts_.api);
        serve();
    }
    // The id is bound twice and also serves as scope_id. The name is the session key, which
    // doubles as the chat id while no active chat is set. An empty name is stored as empty text,
    // not as NULL.
    void add_session(const std::string& id, const std::string& name, std::int64_t updated_at) {
        sql("INSERT INTO sessions (id, name, scope, scope_id, created_at, updated_at) "
            "VALUES (?1, ?2, 'agent', ?1, 10, ?3)",
            {id, name, updated_at});
    }
    // Messages "<prefix>0" ... in the chat, two to a second, so that rows of
    // one second keep their insertion order.
    void add_messages(const std::string& chat_id, int n, const std::string& prefix = "m") {
        // OR IGNORE lets a test fill a chat that already exists. The prefix keeps message ids
        // apart when one test fills several chats.
        sql("INSERT OR IGNORE INTO chats (id, title, created_at, updated_at) VALUES (?1, ?1, 1, 1)", {chat_id});
        for (int i = 0; i < n; ++i) {
            // Integer division pairs the times: m0 and m1 get 1000, m2 and m3 get 1001. So m50 and
            // m51 share 1025, and the page before m51 must still hold m50; comparing times alone
            // would lose it.
            sql("INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES (?1, ?2, 'user', ?3, ?4)",
                {prefix + std::to_string(i), chat_id, "text " + std::to_string(i), 1000 + i / 2});
        }
    }
    // Keeps the order of the page, so comparing with range() checks the sorting as well as the
    // membership.
    static std::vector<std::string> ids(const json& page) {
        std::vector<std::string> out;
        for (const auto& m : page["messages"]) out.push_back(m["id"]);
        return out;
    }
    // The end is exclusive: range(70, 120) gives m70 to m119, and equal bounds give the empty
    // page.
    static std::vector<std::string> range(int from, int to, const std::string& prefix = "m") {
        std::vector<std::string> out;
        for (int i = from; i < to; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    }
};

// ---- GET /agent/sessions ----

TEST_F(SessionRoutesTest, SessionObjectIsTheGoldenRecordWithNullsKept) {
    // The filled columns hold values that differ from each other, so two swapped fields would
    // show. The metadata is stored as text and comes back as a string with escaped quotes, not as
    // a nested object.
    sql("INSERT INTO sessions (id, name, scope, scope_id, summary, token_count, message_count, last_compacted_at, "
        "metadata, created_at, updated_at, compaction_count, memory_flush_at, memory_flush_compaction_count, "
        "send_policy, model_override, provider_override, auth_profile_override, auth_profile_override_source, "
        "verbose_level, custom_label, last_embedded_message_id, active_task, last_summarized_count, work_tasks, "
        "active_chat_id) VALUES ('s1', 'agent:a:web', 'agent', 'x', 'sum', 5, 6, 7, '{\"k\":1}', 8, 9, 10, 11, 12, "
        "'allow', 'm', 'p', 'ap', 'user', 'high', 'Label', 13, 'task', 14, '[1]', 'c1')");
    // Only the id and the two times are set here. The update time 2 against 9 of the first row
    // places this session second in the list.
    sql("INSERT INTO sessions (id, name, scope, scope_id, summary, token_count, message_count, last_compacted_at, "
        "metadata, created_at, updated_at, compaction_count, memory_flush_at, memory_flush_compaction_count, "
        "send_policy, model_override, provider_override, auth_profile_override, auth_profile_override_source, "
        "verbose_level, custom_label, last_embedded_message_id, active_task, last_summarized_count, work_tasks, "
        "active_chat_id) VALUES ('s2', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1, 2, NULL, NULL, NULL, "
        "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    auto res = get("/agent/sessions");
    EXPECT_EQ(res.status, 200);
    // Comparing the raw text also fixes what a parsed comparison would hide: the alphabetical
    // order of the keys and the exact spelling of the answer.
    EXPECT_EQ(res.body,
              R"({"sessions":[)"
              R"({"activeChatId":"c1","activeTask":"task","authProfileOverride":"ap",)"
              R"("authProfileOverrideSource":"user","compactionCount":10,"createdAt":8,"customLabel":"Label",)"
              R"("id":"s1","lastCompactedAt":7,"lastEmbeddedMessageId":13,"lastSummarizedCount":14,)"
              R"("memoryFlushAt":11,"memoryFlushCompactionCount":12,"messageCount":6,"metadata":"{\"k\":1}",)"
              R"("modelOverride":"m","name":"agent:a:web","providerOverride":"p","scope":"agent","scopeId":"x",)"
              R"("sendPolicy":"allow","summary":"sum","tokenCount":5,"updatedAt":9,"verboseLevel":"high",)"
              R"("workTasks":"[1]"},)"
              R"({"activeChatId":null,"activeTask":null,"authProfileOverride":null,)"
              R"("authProfileOverrideSource":null,"compactionCount":null,"createdAt":1,"customLabel":null,)"
              R"("id":"s2","lastCompactedAt":null,"lastEmbeddedMessageId":null,"lastSummarizedCount":null,)"
              R"("memoryFlushAt":null,"memoryFlushCompactionCount":null,"messageCount":null,"metadata":null,)"
              R"("modelOverride":null,"name":null,"providerOverride":null,"scope":null,"scopeId":null,)"
              R"("sendPolicy":null,"summary":null,"tokenCount":null,"updatedAt":2,"verboseLevel":null,)"
              R"("workTasks":null}]})");
}

TEST_F(SessionRoutesTest, ListPagesMostRecentlyUpdatedFirst) {
    // Update times run from 100 for s0 to 159 for s59, so the newest session is s59 and the
    // default page of 50 leaves ten out.
    for (int i = 0; i < 60; ++i) add_session("s" + std::to_string(i), "k" + std::to_string(i), 100 + i);
    auto names = [&](const std::string& query) {
        std::vector<std::string> out;
        const json body = ok_json(get("/agent/sessions" + query));
        for (const auto& s : body["sessions"]) out.push_back(s["id"]);
        return out;
    };
    struct Case {
        const char* query;
        std::size_t size;
        const char* first;
    };
    // An offset skips from the newest end: 2 passes over s59 and s58 and starts at s57, while 58
    // leaves only s1 and s0.
    const Case cases[] = {
        {"", 50, "s59"},
        {"?limit=2&offset=2", 2, "s57"},
        {"?limit=-1", 50, "s59"},  // a negative limit is the default, not every row
        {"?limit=0", 0, ""},
        {"?limit=100", 60, "s59"},
        {"?offset=58&page=3", 2, "s1"},  // other parameters are ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto got = names(c.query);
        ASSERT_EQ(got.size(), c.size);
        // front() on an empty vector is undefined, so the case with limit 0 has no first element
        // to compare.
        if (c.size) {
            EXPECT_EQ(got.front(), c.first);
        }
    }
    // The table looks only at the first row; this also checks that the order goes on downwards
    // within the page.
    EXPECT_EQ(names("?limit=2&offset=2"), (std::vector<std::string>{"s57", "s56"}));

    // Text, a fraction, a repeated parameter and a number too large for 64 bits are refused. They
    // do not fall back to the default as a negative limit does.
    for (const char* bad : {"?limit=ten", "?limit=1.5", "?limit=1&limit=2", "?offset=99999999999999999999"}) {
        EXPECT_EQ(get(std::string("/agent/sessions") + bad).status, 400) << bad;
    }
}

// ---- GET /agent/sessions/{id}/messages ----

TEST_F(SessionRoutesTest, PagesCountBackFromTheNewestOrFromBeforeAMessage) {
    // The session has no active chat, so its name must equal the chat id below for the messages to
    // be found.
    add_session("s1", "agent:a:web", 100);
    add_messages("agent:a:web", 120);
    struct Case {
        const char* query;
        int from;
        int to;  // the page holds messages from..to-1
        bool has_more;
    };
    // The default page is 50, hence 120 - 50 = 70 as the first index. hasMore tells whether older
    // messages remain: limit 119 leaves m0 behind and says true, limit 120 says false. The message
    // named by before is not part of the page, so m50 has exactly 50 older ones and ends the
    // history, while m51 leaves m0 over. An unknown id gives an empty page with hasMore false, not
    // an error.
    const Case cases[] = {
        {"", 70, 120, true},
        {"?limit=500", 0, 120, false},  // at most 200 a page
        {"?limit=200", 0, 120, false},
        {"?limit=120", 0, 120, false},
        {"?limit=119", 1, 120, true},
        {"?limit=1", 119, 120, true},
        {"?limit=0", 0, 0, true},
        {"?limit=-3", 70, 120, true},  // a negative limit is the default
        {"?before=m80", 30, 80, true},
        {"?before=m40", 0, 40, false},
        {"?before=m50", 0, 50, false},
        {"?before=m51", 1, 51, true},
        {"?before=m80&limit=1", 79, 80, true},
        {"?before=m0", 0, 0, false},
        {"?before=nope", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto page = ok_json(get(std::string("/agent/sessions/s1/messages") + c.query));
        EXPECT_EQ(ids(page), range(c.from, c.to));
        EXPECT_EQ(page["hasMore"], c.has_more);
    }
    EXPECT_EQ(get("/agent/sessions/s1/messages?limit=x").status, 400);
    // A repeated before is refused rather than one of the two values being picked.
    EXPECT_EQ(get("/agent/sessions/s1/messages?before=a&before=b").status, 400);
}

// Walks through the three places a session's messages can come from: the active chat if one is
// set, otherwise the chat named by the key, otherwise the one derived from the id.
TEST_F(SessionRoutesTest, MessagesAreFoundByIdOrByKeyInTheSessionsActiveChat) {
    add_session("s1", "agent:a:web", 100);
    add_messages("agent:a:web", 3, "old");
    // By id and by key alike, from the chat named by the key.
    auto by_id = ok_json(get("/agent/sessions/s1/messages"));
    EXPECT_EQ(ids(by_id), range(0, 3, "old"));
    // The key contains colons, so both the percent-encoded and the plain form of the path have to
    // lead to the same session.
    EXPECT_EQ(ok_json(get("/agent/sessions/agent%3Aa%3Aweb/messages")), by_id);
    EXPECT_EQ(ok_json(get("/agent/sessions/agent:a:web/messages")), by_id);

    // A new chat of the session shows at once.
    add_messages("c-new", 2, "new");
    // Only the pointer changes; the three old messages stay in their chat. The page must show the
    // new chat alone and not a mix of both.
    sql("UPDATE sessions SET active_chat_id = 'c-new' WHERE id = 's1'");
    EXPECT_EQ(ids(ok_json(get("/agent/sessions/agent:a:web/messages"))), range(0, 2, "new"));

    // A session without key or active chat keeps its messages under "chat-" + id.
    add_session("s2", "", 100);
    // add_session can only bind a text, and an empty text is not NULL, so the missing key has to
    // be set afterwards.
    sql("UPDATE sessions SET name = NULL WHERE id = 's2'");
    add_messages("chat-s2", 1, "own");
    EXPECT_EQ(ids(ok_json(get("/agent/sessions/s2/messages"))), range(0, 1, "own"));

    // No such session: an empty page, not 404.
    auto none = get("/agent/sessions/nobody/messages");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, R"({"hasMore":false,"messages":[]})");
}

// The session name k leads to the chat k. The insert gives no html, which is answered as null, and
// toolCalls stays the stored text "[]" instead of becoming an array.
TEST_F(SessionRoutesTest, MessageObjectIsTheChatMessageRecord) {
    add_session("s1", "k", 100);
    sql("INSERT INTO chats (id, title, created_at, updated_at) VALUES ('k', 't', 1, 1)");
    sql("INSERT INTO chat_messages (id, chat_id, role, content, metadata, created_at, day_marker, tool_calls, "
        "tool_results, token_estimate) VALUES ('m1', 'k', 'assistant', 'hi', '{}', 5, '2026-01-02', '[]', NULL, 3)");
    EXPECT_EQ(get("/agent/sessions/s1/messages").body,
              R"({"hasMore":false,"messages":[{"chatId":"k","content":"hi","createdAt":5,"dayMarker":"2026-01-02",)"
              R"("html":null,"id":"m1","metadata":"{}","role":"assistant","tokenEstimate":3,"toolCalls":"[]",)"
              R"("toolResults":null}]})");
}

// ---- DELETE /agent/sessions/{id} ----

TEST_F(SessionRoutesTest, DeleteRemovesOnlyTheRowById) {
    // Id and key differ on purpose of the first DELETE: with equal values it could not show that a
    // key matches no row.
    add_session("s1", "k1", 100);
    add_messages("k1", 2);
    EXPECT_EQ(del("/agent/sessions/k1").body, R"({"success":true})");  // a key is not an id
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);
    EXPECT_EQ(del("/agent/sessions/s1").body, R"({"success":true})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages WHERE chat_id = 'k1'"), 2);  // the chat stays
    // The messages still exist, but the route reaches them through the session row, so without
    // that row the page is empty.
    EXPECT_EQ(get("/agent/sessions/s1/messages").body, R"({"hasMore":false,"messages":[]})");
    EXPECT_EQ(del("/agent/sessions/s1").status, 200);  // already gone: still success
}

TEST_F(SessionRoutesTest, StoreFailuresAnswerDatabaseErrors) {
    sql("DROP TABLE sessions");
    // The three requests run while the list is built, after the table was dropped. The messages
    // route fails on sessions too, because it has to look up the session before it can read a
    // chat.
    for (auto res : {get("/agent/sessions"), get("/agent/sessions/s1/messages"), del("/agent/sessions/s1")}) {
        EXPECT_EQ(res.status, 500);
        EXPECT_EQ(body_json(res)["error"], "database error: no such table: sessions");
    }
}

// ---- after a chat over the interface socket ----

struct ChatApp : SocketApp {
    // Member initializers run before this body, so the provider already exists here. It is
    // installed before serve(), so that the first prompt finds it.
    ChatApp() : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        state.providers()->replace({provider});
        serve();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + "/api/v1" + path;
    }
    // The body of a 200 answer.
    std::string call(net::HttpRequest req) {
        // A transport error leaves r without a response, so r is tested before its status. EXPECT
        // does not stop the test: the caller then gets an empty string, and json::parse throws on
        // that.
        auto r = http.send(std::move(req));
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : r.error().message);
        return r ? r->body : std::string();
    }
    std::string get(const std::string& path) { return call(net::HttpRequest::get(url(path))); }
    std::string del(const std::string& path) { return call(net::HttpRequest::del(url(path))); }
    net::HttpClient http;
    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
};

// Scripts one complete model reply: the whole text in a single delta, followed by the event that
// ends the turn.
agent::test::Script answer(const std::string& text) {
    agent::test::Script a;
    a.events.push_back(ai::StreamEvent::text_delta(text));
    a.events.push_back(ai::StreamEvent::done("end_turn"));
    return a;
}

TEST(SessionRoutesAfterChat, TheChatOfASessionIsListedPagedAndResetAndTheSessionDeleted) {
    ChatApp app;
    auto c = app.session();
    // The reply is queued before its prompt is sent, and the loop waits for chat_complete before
    // the next one. That keeps the two turns from overlapping and makes the stored order
    // predictable.
    for (const char* prompt : {"first", "second"}) {
        app.provider->push(answer(std::string("re: ") + prompt));
        c->send(json{{"type", "chat"}, {"data", {{"prompt", prompt}, {"session_id", "agent:assistant:web"}}}}.dump());
        frames_until(*c, [](const json& f) { return is_type(f, "chat_complete"); });
    }

    auto list = json::parse(app.get("/agent/sessions"));
    // Both prompts carry the same session_id, so they must share one session row instead of making
    // two.
    ASSERT_EQ(list["sessions"].size(), 1u) << list.dump();
    const json& session = list["sessions"][0];
    // 26 is the number of members in the golden session object above, so a session made by a chat
    // has the same shape as an inserted one.
    EXPECT_EQ(session.size(), 26u);
    EXPECT_EQ(session["name"], "agent:assistant:web");
    const std::string id = session["id"];

    auto contents = [](const json& page) {
        std::vector<std::string> out;
        for (const auto& m : page["messages"]) out.push_back(m["content"]);
        return out;
    };
    auto by_key = json::parse(app.get("/agent/sessions/agent:assistant:web/messages"));
    EXPECT_EQ(contents(by_key), (std::vector<std::string>{"first", "re: first", "second", "re: second"}));
    EXPECT_EQ(by_key["hasMore"], false);
    EXPECT_EQ(json::parse(app.get("/agent/sessions/" + id + "/messages")), by_key);

    // Backwards one message at a time.
    std::vector<std::string> seen;
    // Each round asks for the one message before the last one read and puts it in front, so seen
    // ends up oldest first. The first page holds "re: second" with more to come; the fourth holds
    // "first" and hasMore turns false.
    std::string query = "?limit=1";
    for (int i = 0; i < 4; ++i) {
        auto page = json::parse(app.get("/agent/sessions/" + id + "/messages" + query));
        ASSERT_EQ(page["messages"].size(), 1u) << page.dump();
        seen.insert(seen.begin(), page["messages"][0]["content"].get<std::string>());
        EXPECT_EQ(page["hasMore"], i < 3);
        query = "?limit=1&before=" + page["messages"][0]["id"].get<std::string>();
    }
    EXPECT_EQ(seen, contents(by_key));

    // A reset moves the session to a new, empty chat, which shows at once.
    c->send(R"({"type":"session_reset","data":{"session_id":"agent:assistant:web"}})");
    // The reset is confirmed by this frame. Reading before it arrives could still find the old
    // chat.
    frames_until(*c, [](const json& f) { return is_type(f, "session_reset"); });
    EXPECT_EQ(app.get("/agent/sessions/agent:assistant:web/messages"), R"({"hasMore":false,"messages":[]})");

    // The id was read before the reset and still names the session, as the empty list afterwards
    // shows.
    EXPECT_EQ(app.del("/agent/sessions/" + id), R"({"success":true})");
    EXPECT_EQ(json::parse(app.get("/agent/sessions"))["sessions"], json::array());
}

}  // namespace
}  // namespace orvo::server::test
