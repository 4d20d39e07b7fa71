// Agents and the interface socket on the whole application: a chat on an
// agent's thread shows in the agent's chat list, a chat frame wakes an agent
// that was switched off, and the prompt route runs on the web session.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "agent/definitions/active_agents.h"
#include "net/http_client.h"
#include "server/agents/agents_startup.h"
#include "socket_app_fixture.h"
#include "support/agent_folder.h"
#include "support/env_guard.h"
#include "support/fake_provider.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using orvo::test::AgentFolder;

// Runs agents on the whole application, with HTTP requests and socket frames going to the same
// server and a scripted provider in place of a model. Each test builds its own app with one agent,
// a1, queues a reply, starts a chat by frame or by route, and waits for chat_complete before it
// looks at the lists, the database or the provider's requests. The reply must be queued before the
// chat starts, and the wait is needed because the chat runs on after the request is accepted.
struct AgentsApp : SocketApp {
    AgentsApp() : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        env.set("ORVO_HOME", (dir / "home").string());
        // The folder and the row share the id a1 and both exist before the bring-up, which would
        // otherwise switch off a row without a folder.
        AgentFolder(dir / "home" / "user" / "agents" / "a1").front_matter("name: Alpha").manifest(R"({"id":"a1"})").write();
        sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter) "
            "VALUES ('a1', 'user', 'Alpha', 'd', '# A', '{}')");
        state.providers()->replace({provider});
        state.bring_up_agents(dir / "home");
        serve();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + "/api/v1" + path;
    }
    // A transport failure fails the test and gives a JSON null. A wrong status is recorded too,
    // but the body is still parsed, and text that is not JSON gives a discarded value and no
    // exception.
    json call(net::HttpRequest req, int want = 200) const {
        auto r = http.send(req);
        EXPECT_TRUE(r);
        if (!r) return nullptr;
        EXPECT_EQ(r->status, want) << r->body;
        return json::parse(r->body, nullptr, false);
    }
    // A failed connection or query gives -1, so a check for 0 rows cannot pass by accident.
    std::int64_t count(std::string_view text) const {
        auto conn = db::get_conn(*store);
        if (!conn) return -1;
        auto r = (*conn)->query_one(text, {}, [](const db::Row& row) { return row.get_i64(0); });
        return r ? *r : -1;
    }
    bool active(const std::string& id) const {
        auto agents = state.agents().active->agents.read();
        return agents->contains(id);
    }

    orvo::test::EnvGuard env;
    // Shared with the application's provider list, so a test can queue replies and read the
    // requests received while the server is using it.
    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
    net::HttpClient http;
};

auto complete = [](const json& f) { return is_type(f, "chat_complete"); };

TEST(AgentsSocket, AChatOnAThreadIsListedWithItsPreview) {
    AgentsApp app;
    const auto made = app.call(net::HttpRequest::post_json(app.url("/agents/a1/chats"), ""));
    const std::string key = made["sessionKey"];
    // The reply arrives in two pieces that are joined when stored. The preview then drops the
    // Markdown stars and reads "Sure, done."
    app.provider->push(agent::test::Script::text({"Sure, ", "**done**."}));
    auto c = app.client();
    c->send(json{{"type", "chat"}, {"data", {{"prompt", "Plan the week"}, {"session_id", key}, {"agent_id", "a1"}}}}.dump());
    frames_until(*c, complete);

    const auto list = app.call(net::HttpRequest::get(app.url("/agents/a1/chats")));
    ASSERT_EQ(list["total"], 1) << list.dump();
    const auto& item = list["chats"][0];
    EXPECT_EQ(item["id"], made["chat"]["id"]);
    EXPECT_EQ(item["sessionName"], key);
    // The prompt and the reply make two messages, however many pieces the reply was sent in.
    EXPECT_EQ(item["messages"], 2);
    EXPECT_EQ(item["preview"], "Sure, done.");
    EXPECT_EQ(item["updatedAt"], "just now");
}

TEST(AgentsSocket, AChatFrameWakesADeactivatedAgent) {
    AgentsApp app;
    app.call(net::HttpRequest::post_json(app.url("/agents/a1/deactivate"), ""));
    ASSERT_FALSE(app.active("a1"));
    app.provider->push(agent::test::Script::text({"Hi"}));
    auto c = app.client();
    // The session id "s" does not name an agent, so agent_id alone decides which agent is woken.
    c->send(json{{"type", "chat"}, {"data", {{"prompt", "hello"}, {"session_id", "s"}, {"agent_id", "a1"}}}}.dump());
    auto seen = frames_until(*c, complete);
    auto woke = std::find_if(seen.begin(), seen.end(), [](const json& f) { return is_type(f, "agent_activated"); });
    ASSERT_NE(woke, seen.end());
    EXPECT_EQ((*woke)["data"]["agentId"], "a1");
    EXPECT_TRUE(app.active("a1"));
    const auto listed = app.call(net::HttpRequest::get(app.url("/agents/active")));
    EXPECT_EQ(listed["count"], 2);
}

TEST(AgentsSocket, ThePromptRouteRunsOnTheWebSessionWithTheSecretRedacted) {
    AgentsApp app;
    app.provider->push(agent::test::Script::text({"ok"}));
    // The client connects before the request, so it is there to receive the chat_complete frame of
    // a run that was started over HTTP.
    auto c = app.client();
    const auto answer =
        app.call(net::HttpRequest::post_json(app.url("/agents/a1/chat"), R"({"prompt":"/PASSWORD hunter2"})"));
    EXPECT_EQ(answer, json({{"agentId", "a1"}, {"sessionId", "agent:a1:web"}, {"status", "dispatched"}}));
    frames_until(*c, complete);
    const auto requests = app.provider->requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string sent = requests[0].messages.back().content;
    EXPECT_EQ(sent.find("hunter2"), std::string::npos) << sent;
    // The provider's request and the stored messages are checked separately, since the secret
    // could be removed from one and still be left in the other.
    EXPECT_EQ(app.count("SELECT COUNT(*) FROM chat_messages WHERE content LIKE '%hunter2%'"), 0);
}

}  // namespace
}  // namespace orvo::server::test
