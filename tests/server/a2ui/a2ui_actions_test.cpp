// Surface actions: which contexts the dispatch carries out, what they write,
// the prompts of the others and the run they start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/bridge.h"
#include "mcp/client.h"
#include "server/a2ui/a2ui_actions.h"
#include "server/a2ui/a2ui_manager.h"
#include "server/chat/chat_run.h"
#include "server/runs/event_hub.h"
#include "support/eventually.h"

namespace orvo::server::a2ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Gives each test one live surface with the data model {"count": 2}, on a real event hub and
// surface manager. Starting a run only stores its request in runs_. The request carries a handle
// in held_until_end, so as long as it is stored the action counts as running; resetting the handle
// or destroying the request ends it.
class A2uiActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        parts_.surfaces = std::make_shared<A2uiSurfaceManager>(hub_, nullptr);
        parts_.start_run = [this](ChatRunRequest r) { runs_.push_back(std::move(r)); };
        ASSERT_TRUE(parts_.surfaces->create_surface("crm", "main", "panel", "c", nullptr));
        ASSERT_TRUE(parts_.surfaces->update_data(kId, std::nullopt, json{{"count", 2}}));
        // Subscribed last, so the events of creating and filling the surface are not received and
        // a test sees only what it causes itself.
        rx_ = std::make_unique<HubReceiver>(hub_->subscribe());
    }
    // Takes events until none comes within 20 ms or the receiver yields something else. What it
    // returns is used up, so calling it and ignoring the result clears the queue before the step
    // under test.
    std::vector<json> events() {
        std::vector<json> out;
        while (true) {
            auto item = rx_->recv_for(20ms);
            auto* e = std::get_if<HubEventPtr>(&item);
            if (!e) return out;
            out.push_back({{"type", (*e)->type}, {"data", *(*e)->data}});
        }
    }
    // Reads the model as an agent would be given it: the last of the surface's messages is the
    // data update, and it holds the complete model.
    json model() {
        return json(parts_.surfaces->surface_messages_for_agent("crm")).back()["message"]["updateDataModel"]["value"];
    }
    A2uiAction action(json context, std::string name = "save", std::string component = "btn") {
        return A2uiAction{A2uiActionSource::web, "crm", kId, std::move(name), std::move(component), std::move(context)};
    }

    static constexpr const char* kId = "agent:crm:main";
    std::shared_ptr<EventHub> hub_ = std::make_shared<EventHub>();
    A2uiActionParts parts_;
    std::vector<ChatRunRequest> runs_;
    std::unique_ptr<HubReceiver> rx_;
};

TEST_F(A2uiActionsTest, DispatchHandlesOnlyDataWritesAndMcpCalls) {
    struct Case {
        const char* name;
        json context;
        bool handled;
        json model;  // after the action
    };
    const json unchanged{{"count", 2}};
    // Only the exact texts "update_data" and "mcp_call" are carried out. A "type" that is present
    // but not a text is not made good by "actionType". Without a path the value replaces the whole
    // model, so {"n": 1} drops the count; with "/title" it is added beside it. "params" is used
    // only if "value" is absent, and an explicit null counts as present. An MCP call without a
    // server is handled but writes nothing.
    const Case cases[] = {
        {"null", nullptr, false, unchanged},
        {"string", "update_data", false, unchanged},
        {"array", json::array(), false, unchanged},
        {"agent", {{"type", "agent"}}, false, unchanged},
        {"empty", json::object(), false, unchanged},
        {"letter case", {{"type", "Update_Data"}}, false, unchanged},
        {"type not a text", {{"type", 7}, {"actionType", "update_data"}}, false, unchanged},
        {"path write", {{"type", "update_data"}, {"path", "/title"}, {"value", "Hello"}}, true,
         {{"count", 2}, {"title", "Hello"}}},
        {"actionType", {{"actionType", "update_data"}, {"value", {{"n", 1}}}}, true, {{"n", 1}}},
        {"params stand in", {{"type", "update_data"}, {"params", {{"tab", "general"}}}}, true, {{"tab", "general"}}},
        {"null value wins over params", {{"type", "update_data"}, {"value", nullptr}, {"params", {{"a", 1}}}}, true,
         nullptr},
        {"nothing: null model", {{"type", "update_data"}}, true, nullptr},
        {"mcp without server", {{"type", "mcp_call"}, {"tool", "search"}}, true, unchanged},
        {"mcp without a bridge writes the error", {{"type", "mcp_call"}, {"server", "everything"}, {"tool", "echo"},
                                                   {"update_path", "/out"}},
         true, {{"count", 2}, {"out", {{"error", "not found: session everything"}}}}},
    };
    for (const auto& c : cases) {
        // A case may have replaced the model or set it to null, so each starts from the same one.
        // The events of this reset are then dropped, so that the check below sees only those of
        // the dispatch.
        ASSERT_TRUE(parts_.surfaces->update_data(kId, std::nullopt, unchanged));
        events();
        EXPECT_EQ(dispatch_a2ui_action(parts_, action(c.context)), c.handled) << c.name;
        EXPECT_EQ(model(), c.model) << c.name;
        // Dispatching reports no status, whether or not it carried the action out; status events
        // go with an agent's run.
        for (const auto& e : events()) EXPECT_NE(e["type"], "a2ui_action_status") << c.name;
    }
}

TEST_F(A2uiActionsTest, PromptsNameTheActionTheComponentAndTheContext) {
    struct Case {
        A2uiActionSource source;
        json context;
        const char* component;
        const char* prompt;
    };
    // A null or empty-object context reads as a click on a button. Anything else, even an empty
    // array, reads as an action with its context written out as JSON. Object keys come out sorted,
    // because nlohmann::json stores them that way: z, a becomes a, z.
    const Case cases[] = {
        {A2uiActionSource::web, nullptr, "save",
         "[Workspace interaction] The user clicked the \"save\" button (component: save) in your workspace."},
        {A2uiActionSource::web, json::object(), "",
         "[Workspace interaction] The user clicked the \"save\" button (component: ) in your workspace."},
        {A2uiActionSource::web, {{"z", 1}, {"a", 2}}, "c",
         "[Workspace interaction] The user triggered the \"save\" action (component: c) in your workspace. "
         "Context: {\"a\":2,\"z\":1}"},
        {A2uiActionSource::web, json::array(), "c",
         "[Workspace interaction] The user triggered the \"save\" action (component: c) in your workspace. "
         "Context: []"},
        {A2uiActionSource::app, nullptr, "c",
         "[App interaction] The user clicked the \"save\" button (component: c) in the app workspace."},
        {A2uiActionSource::app, "x", "c",
         "[App interaction] The user triggered the \"save\" action (component: c) in the app workspace. "
         "Context: \"x\""},
    };
    for (const auto& c : cases) {
        A2uiAction a = action(c.context, "save", c.component);
        a.source = c.source;
        EXPECT_EQ(workspace_prompt(a), c.prompt);
    }
}

TEST_F(A2uiActionsTest, AnAgentActionRunsTheAgentOnTheEventsLaneBetweenTwoStatusEvents) {
    events();
    // A null context is not carried out by the dispatch, so the action falls through to the agent.
    handle_a2ui_action(parts_, action(nullptr));
    ASSERT_EQ(runs_.size(), 1u);
    // The session is made from the agent and the channel, not from the surface, whose id ends in
    // "main".
    EXPECT_EQ(runs_[0].session_key, "agent:crm:web");
    EXPECT_EQ(runs_[0].lane, "events");
    EXPECT_EQ(runs_[0].agent_id, "crm");
    EXPECT_EQ(runs_[0].channel, "web");
    auto ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["data"], json({{"actionName", "save"}, {"status", "processing"}, {"surfaceId", kId}}));

    // While its run is queued or running, the same action is skipped.
    handle_a2ui_action(parts_, action(nullptr));
    EXPECT_EQ(runs_.size(), 1u);
    EXPECT_TRUE(events().empty());

    // Once the run has ended the action is complete, and may run again.
    runs_[0].held_until_end.reset();
    // Letting go of the handle is enough to publish "complete" and free the action; the test makes
    // no call to the manager for it.
    ev = events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0]["data"], json({{"actionName", "save"}, {"status", "complete"}, {"surfaceId", kId}}));
    handle_a2ui_action(parts_, action(nullptr));
    ASSERT_EQ(runs_.size(), 2u);
    // Destroying the second request ends its run. The first entry, already released, stays, so the
    // next run lands at index 1.
    runs_.pop_back();

    // An app action with no agent id has no agent session to run in and falls back to the session
    // key "app".
    A2uiAction app = action(nullptr, "other");
    app.source = A2uiActionSource::app;
    app.agent_id.clear();
    handle_a2ui_action(parts_, app);
    ASSERT_EQ(runs_.size(), 2u);
    EXPECT_EQ(runs_[1].session_key, "app");
    EXPECT_EQ(runs_[1].channel, "app");
}

TEST_F(A2uiActionsTest, TwoClicksAtOnceStartOneRunHeldUntilItEnds) {
    // Runs on threads of their own, each ending when the round lets it.
    std::mutex mu;
    // Holds the threads that stand in for runs. Two clicks may reach start_run at the same time if
    // the guard against doubles breaks, hence the lock around it.
    std::vector<std::thread> lane;
    std::atomic<int> started{0}, ended{0};
    std::promise<void> go;
    std::shared_future<void> may_end = go.get_future().share();
    parts_.start_run = [&](ChatRunRequest r) {
        ++started;
        std::lock_guard lock(mu);
        // The request moves into the thread and with it the handle that keeps the action held, so
        // the action stays busy until this thread lets go.
        lane.emplace_back([&ended, may_end, r = std::move(r)]() mutable {
            may_end.wait();
            // Overwriting the request releases the handle, which publishes "complete". It must
            // come before the counter, so that once the counts are equal the event is already out.
            r = ChatRunRequest{};  // the run has ended
            ++ended;
        });
    };
    events();
    // Brings both clicks to the call at the same moment. Looking up the action and marking it busy
    // must be one step, or both could find it free and start a run.
    std::latch at_once(2);
    auto click = [&] {
        at_once.arrive_and_wait();
        handle_a2ui_action(parts_, action(nullptr));
    };
    std::thread first(click), second(click);
    first.join();
    second.join();
    EXPECT_EQ(started.load(), 1);
    // A third click while the run is still going starts nothing either.
    handle_a2ui_action(parts_, action(nullptr));
    EXPECT_EQ(started.load(), 1);

    go.set_value();
    ASSERT_TRUE(orvo::test::eventually([&] { return ended.load() == started.load(); }));
    {
        std::lock_guard lock(mu);
        for (auto& t : lane) t.join();
        lane.clear();
    }
    // Three clicks leave one pair of events: the two that were skipped published nothing.
    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0]["data"]["status"], "processing");
    EXPECT_EQ(ev[1]["data"]["status"], "complete");
    // The key is free again once the run ended.
    EXPECT_TRUE(parts_.surfaces->begin_action(kId, "save"));
}

TEST_F(A2uiActionsTest, AFailedStartLetsTheActionGo) {
    parts_.start_run = [](ChatRunRequest) { throw std::runtime_error("no lane"); };
    // The exception reaches the caller, and the action has to be released on the way out.
    EXPECT_THROW(handle_a2ui_action(parts_, action(nullptr)), std::runtime_error);
    parts_.start_run = nullptr;
    handle_a2ui_action(parts_, action(nullptr));  // nothing to start it: released at once
    // Succeeds only if both attempts let the action go. Had the throwing start kept it, the second
    // call would have been skipped and the action would still be taken here.
    EXPECT_TRUE(parts_.surfaces->begin_action(kId, "save"));
}

// A tool registrar that keeps nothing: the action calls the server directly.
struct NoProxies : mcp::McpToolRegistrar {
    void register_mcp_proxy(std::string_view, std::string_view, std::string_view, core::OptionalJson,
                            std::string_view) override {}
    void unregister_mcp_proxy(std::string_view) override {}
    void sync_mcp_tool_permissions(std::string_view, const std::vector<std::string>&) override {}
};

TEST_F(A2uiActionsTest, AnMcpCallWritesTheRealServersAnswerAtItsPath) {
    // The test talks to a real MCP server run by Node from a folder fixed at build time, and is
    // skipped where these are not installed.
    const std::filesystem::path peers = ORVO_MCP_PEERS_DIR;
    const auto server = peers / "node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    const auto node = peers / "node_modules/node/bin/node";
    if (!std::filesystem::exists(server) || !std::filesystem::exists(node))
        GTEST_SKIP() << "MCP peers not installed (npm ci in tests/mcp-peers)";
    auto bridge = std::make_shared<mcp::McpBridge>(std::make_shared<mcp::McpClient>(nullptr),
                                                   std::make_shared<NoProxies>());
    const json config = {{"args", {server.string(), "stdio"}}, {"command", node.string()}, {"env", json::object()}};
    // The first argument is the integration id and the second the server key. Actions find the
    // session by the key, which is why "int-7" is unknown further down.
    auto tools = bridge->connect("int-7", "everything", "", config.dump(), std::nullopt);
    ASSERT_TRUE(tools) << tools.error().to_string();
    parts_.mcp = bridge;
    events();

    // Called by its server key, not its integration id.
    handle_a2ui_action(parts_, action({{"type", "mcp_call"}, {"server", "everything"}, {"tool", "echo"},
                                       {"args", {{"message", "hi"}}}, {"update_path", "/reply"}}));
    // The answer's text is written as a plain string beside the count, not as the result object
    // around it. The model is read straight after the call, so the write is done by the time it
    // returns.
    EXPECT_EQ(model(), json({{"count", 2}, {"reply", "Echo: hi"}}));
    EXPECT_TRUE(runs_.empty());
    for (const auto& e : events()) EXPECT_NE(e["type"], "a2ui_action_status");

    // A server nobody connected writes the error there instead.
    handle_a2ui_action(parts_, action({{"type", "mcp_call"}, {"server", "int-7"}, {"tool", "echo"},
                                       {"args", {{"message", "hi"}}}, {"update_path", "/reply"}}));
    // The error takes the place of the earlier answer at the same path instead of being added to
    // it.
    EXPECT_EQ(model()["reply"], json({{"error", "not found: session int-7"}}));
    bridge->disconnect_all();
}

TEST_F(A2uiActionsTest, CloseDeletesEvenASurfaceNotLive) {
    handle_a2ui_close(*parts_.surfaces, kId);
    handle_a2ui_close(*parts_.surfaces, "agent:crm:none");
    auto ev = events();
    // One deletion for each call: the second surface was never created, yet its deleteSurface
    // message is published all the same.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1]["data"]["message"], json({{"deleteSurface", {{"surfaceId", "agent:crm:none"}}}, {"version", "v0.9"}}));
    EXPECT_FALSE(parts_.surfaces->is_live(kId));
}

}  // namespace
}  // namespace orvo::server::a2ui
