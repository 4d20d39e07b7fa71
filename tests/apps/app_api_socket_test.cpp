// An app's socket over the real server: only its own origin is admitted,
// only hub events naming its agent come out, and actions for its own
// surfaces reach the agent-to-UI actions as an app's.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "router_test_util.h"
#include "server/a2ui/a2ui_actions.h"
#include "server/apps/app_socket.h"
#include "server/apps/app_socket_frame.h"
#include "server/runs/event_hub.h"
#include "support/ws_test_client.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using orvo::test::WsTestClient;

// Collects the actions handed over by the socket session, which may run on another thread than the
// test. size() takes the mutex itself, so it must not be called while mu is held: std::mutex
// cannot be locked twice by one thread.
struct Actions {
    std::mutex mu;
    std::vector<a2ui::A2uiAction> seen;
    std::size_t size() {
        std::lock_guard lk(mu);
        return seen.size();
    }
};

// Fixture without a database: two app ids are known, and each socket session shares one hub and
// one action list with the test. A test feeds hub_ to see what comes out of a socket, or sends on
// a socket and looks into hub_ or actions_.
class AppSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        RouterParts parts;
        parts.is_app_agent = [](std::string_view id) -> types::Result<bool> { return id == "notes" || id == "other"; };
        // Builds the session for the connecting app's id. The action callback locks because the
        // test reads the same list while the server is running.
        parts.app_session = [this](std::string id) {
            return apps::app_socket_session({hub_, [this](a2ui::A2uiAction a) {
                                                 std::lock_guard lk(actions_.mu);
                                                 actions_.seen.push_back(std::move(a));
                                             }},
                                            std::move(id));
        };
        server_ = std::make_unique<RouterServer>(std::move(parts), "localhost", hub_);
    }
    std::shared_ptr<EventHub> hub_ = std::make_shared<EventHub>();
    Actions actions_;
    // Declared last so that it is destroyed first. Its callbacks use hub_ and actions_ through
    // this, and both must outlive the server.
    std::unique_ptr<RouterServer> server_;
};

TEST_F(AppSocketTest, ForwardsOnlyItsOwnAgentsEvents) {
    WsTestClient ws(server_->port(), "/ws/app/notes", net::Headers{{"Origin", "orvoapp://notes"}});
    ASSERT_TRUE(ws.ok());
    // The feed starts at the next event once the session is open: probe until one comes.
    std::optional<std::string> first;
    // An event sent before the session is listening would be lost, so one is sent per round, with
    // up to 100 rounds of 100 ms each.
    for (int i = 0; i < 100 && !first; ++i) {
        hub_->broadcast_event("probe", json{{"agentId", "notes"}});
        first = ws.next_text(100ms);
    }
    ASSERT_TRUE(first);
    // Several probes may have been sent before the first came back. They are read off until 200 ms
    // pass in silence, or they would turn up in the list of types below.
    while (ws.next_text(200ms)) {
    }
    // Near misses come first: another id, an id that merely begins with "notes", a surface of that
    // longer id, and an event naming nobody. A surface belongs to the app only if its id starts
    // with "agent:notes:", the last colon included.
    hub_->broadcast_event("foreign", json{{"agentId", "other"}});
    hub_->broadcast_event("prefix", json{{"agentId", "notesX"}});
    hub_->broadcast_event("foreign_surface", json{{"surfaceId", "agent:notesX:main"}});
    hub_->broadcast_event("no_data", json::object());
    hub_->broadcast_event("surface", json{{"surfaceId", "agent:notes:main"}});
    hub_->broadcast_event("surface_snake", json{{"surface_id", "agent:notes:side"}});
    hub_->broadcast_event("end", json{{"agentId", "notes"}});
    std::vector<std::string> types;
    // "end" was sent last, so a wrongly forwarded event would appear before it. This proves the
    // absence without waiting for a timeout.
    while (auto text = ws.next_text(10s)) {
        auto frame = json::parse(*text, nullptr, false);
        types.push_back(frame.value("type", ""));
        if (types.back() == "end") break;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"surface", "surface_snake", "end"}));
}

// The welcome comes first; the page's ping and action reach every client
// as hub events, the app itself included, and no other app: an app sees
// only the events that name its own agent.
TEST_F(AppSocketTest, GreetsAndAnnouncesThePagesPingsAndActions) {
    // Subscribed before the first connection, so that no event caused by the page can be missed.
    auto rx = hub_->subscribe();
    WsTestClient ws(server_->port(), "/ws/app/notes", net::Headers{{"Origin", "orvoapp://notes"}});
    ASSERT_TRUE(ws.ok());
    // Reading both greetings before anything is sent leaves a hub event as the next frame on
    // either socket.
    EXPECT_EQ(ws.next_text(10s), std::optional<std::string>(R"({"data":{"agentId":"notes"},"type":"connected"})"));
    WsTestClient other(server_->port(), "/ws/app/other", net::Headers{{"Origin", "orvoapp://other"}});
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other.next_text(10s), std::optional<std::string>(R"({"data":{"agentId":"other"},"type":"connected"})"));

    ASSERT_TRUE(ws.send(R"({"type":"ping"})"));
    ASSERT_TRUE(ws.send(R"({"type":"action","name":{"n":1},"x":[true]})"));
    ASSERT_TRUE(ws.send(R"({"type":"action"})"));
    const json sent = json::parse(R"({"type":"action","name":{"n":1},"x":[true]})");
    // An action's event carries the whole frame as "data", its type included, and "name" as it
    // stood, here an object. A frame without a name gives null, not a missing key.
    const std::vector<json> expected = {
        {{"type", "app_ping"}, {"data", {{"agentId", "notes"}}}},
        {{"type", "app_action"}, {"data", {{"agentId", "notes"}, {"data", sent}, {"name", {{"n", 1}}}}}},
        {{"type", "app_action"},
         {"data", {{"agentId", "notes"}, {"data", {{"type", "action"}}}, {"name", nullptr}}}},
    };
    std::vector<json> on_hub;
    while (on_hub.size() < expected.size()) {
        auto item = rx.recv_for(10s);
        auto* e = std::get_if<HubEventPtr>(&item);
        // The received item is a variant. get_if returns null if it holds something other than an
        // event, and the test then stops instead of dereferencing it.
        ASSERT_TRUE(e);
        on_hub.push_back(json{{"type", (*e)->type}, {"data", (*e)->data.get()}});
    }
    EXPECT_EQ(on_hub, expected);
    std::vector<json> on_socket;
    while (on_socket.size() < expected.size()) {
        auto text = ws.next_text(10s);
        ASSERT_TRUE(text);
        on_socket.push_back(json::parse(*text));
    }
    // The socket must show the same events in the same order as the hub.
    EXPECT_EQ(on_socket, expected);

    // The other app's next frame is an event of its own, not the first app's.
    hub_->broadcast_event("own", json{{"agentId", "other"}});
    auto next = other.next_text(10s);
    ASSERT_TRUE(next);
    EXPECT_EQ(json::parse(*next).value("type", ""), "own");
}

TEST_F(AppSocketTest, AdmitsOnlyItsOwnOrigin) {
    for (const char* origin : {"orvoapp://other", "https://evil.example", "null"}) {
        WsTestClient ws(server_->port(), "/ws/app/notes", net::Headers{{"Origin", origin}});
        EXPECT_FALSE(ws.ok()) << origin;
    }
    WsTestClient own(server_->port(), "/ws/app/notes", net::Headers{{"Origin", "orvoapp://notes"}});
    EXPECT_TRUE(own.ok());
    // A loopback web origin is admitted besides the app's own, so the rule is wider than the app
    // scheme alone.
    WsTestClient interface(server_->port(), "/ws/app/notes", net::Headers{{"Origin", "http://127.0.0.1:27895"}});
    EXPECT_TRUE(interface.ok());
    // The test client reports only that the handshake failed. This plain request shows the status,
    // and it carries the full set of upgrade headers so that the origin is the one thing left to
    // refuse.
    auto refused = server_->request("GET", "/ws/app/notes",
                                    "Origin: orvoapp://other\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
    EXPECT_EQ(refused.status, 403);
}

TEST_F(AppSocketTest, ActionsForItsOwnSurfacesOnly) {
    WsTestClient ws(server_->port(), "/ws/app/notes", net::Headers{{"Origin", "orvoapp://notes"}});
    ASSERT_TRUE(ws.ok());
    // The frames to be ignored go first and the valid one last, which also shows that a bad frame
    // does not close the socket.
    ASSERT_TRUE(ws.send(R"({"type":"a2ui_action","data":{"surfaceId":"agent:other:main","name":"steal"}})"));
    ASSERT_TRUE(ws.send(R"({"type":"chat","data":{"message":"hi"}})"));
    ASSERT_TRUE(ws.send("not json"));
    ASSERT_TRUE(ws.send(R"({"type":"a2ui_action","data":{"surfaceId":"agent:notes:main","name":"save",)"
                        R"("sourceComponentId":"btn","context":{"k":1}}})"));
    // Waits up to 5 seconds, 200 rounds of 25 ms. Frames on one socket keep their order, so once
    // the last one has led to an action, a count of one speaks for the earlier ones too.
    for (int i = 0; i < 200 && actions_.size() < 1; ++i) std::this_thread::sleep_for(25ms);
    // Held to the end of the test because the reference below points into the vector. The size is
    // read from the vector directly, as size() would lock again.
    std::lock_guard lk(actions_.mu);
    ASSERT_EQ(actions_.seen.size(), 1u);
    const auto& a = actions_.seen[0];
    EXPECT_EQ(a.source, a2ui::A2uiActionSource::app);
    EXPECT_EQ(a.agent_id, "notes");
    EXPECT_EQ(a.surface_id, "agent:notes:main");
    EXPECT_EQ(a.name, "save");
    EXPECT_EQ(a.component, "btn");
    EXPECT_EQ(a.context.get(), json({{"k", 1}}));
}

TEST(AppSocketFrame, Extraction) {
    struct Case {
        std::string text;
        bool action;
        std::string name;
    };
    // Tests the frame reader without a server. A missing name becomes "unknown", while an empty
    // one makes the frame no action. Both surfaceId and surface_id are read. "agent:notes" has no
    // colon after the id and "agent:notesy:x" has a longer id, so neither belongs to the app.
    const std::vector<Case> cases = {
        {R"({"type":"a2ui_action","data":{"surfaceId":"agent:notes:x"}})", true, "unknown"},
        {R"({"type":"a2ui_action","data":{"surface_id":"agent:notes:x","name":"n"}})", true, "n"},
        {R"({"type":"a2ui_action","data":{"surfaceId":"agent:notes"}})", false, ""},
        {R"({"type":"a2ui_action","data":{"surfaceId":"agent:notesy:x"}})", false, ""},
        {R"({"type":"a2ui_action","data":{"surfaceId":5}})", false, ""},
        {R"({"type":"a2ui_close","data":{"surfaceId":"agent:notes:x"}})", false, ""},
        {R"([1])", false, ""},
        {R"({"type":"a2ui_action"})", false, ""},
        // An action named by nothing is no action (the component is then
        // of no help either).
        {R"({"type":"a2ui_action","data":{"surfaceId":"agent:notes:main","name":""}})", false, ""},
        {R"({"type":"a2ui_action","data":{"surfaceId":"agent:notes:main","name":"","sourceComponentId":"b"}})", false, ""},
        {R"({"type":"a2ui_action","data":{"surfaceId":"agent:notes:main","name":"","context":{"k":1}}})", false, ""},
    };
    for (const auto& c : cases) {
        auto a = apps::read_app_socket_action(c.text, "notes");
        EXPECT_EQ(a.has_value(), c.action) << c.text;
        // Guards the dereference: refused frames give an empty optional.
        if (a) {
            EXPECT_EQ(a->name, c.name) << c.text;
        }
    }
    // An empty agent id matches nothing, and data that is no object names nobody. In the last line
    // a matching agentId is enough, even though the surface belongs to another agent.
    EXPECT_FALSE(apps::event_names_agent(json{{"agentId", "notes"}}, ""));
    EXPECT_FALSE(apps::event_names_agent(json::array({"notes"}), "notes"));
    EXPECT_TRUE(apps::event_names_agent(json{{"agentId", "notes"}, {"surfaceId", "agent:x:y"}}, "notes"));
}

}  // namespace
}  // namespace orvo::server::test
