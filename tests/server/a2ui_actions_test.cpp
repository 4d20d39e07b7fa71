// Surface actions: which contexts the dispatch carries out, what they write,
// the prompts of the others and the run they start.
#include <gtest/gtest.h>

#include <chrono>
#include <variant>

#include <nlohmann/json.hpp>

#include "server/a2ui/a2ui_actions.h"
#include "server/a2ui/a2ui_manager.h"
#include "server/chat/chat_run.h"
#include "server/runs/event_hub.h"

namespace orvo::server::a2ui {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Drives surface actions against a real surface manager and event hub, with the agent run replaced
// by a recorder. SetUp makes one live surface with the model {"count":2}; a test then sends an
// action and looks at three places: the model, the events received through rx_, and the requests
// collected in runs_. dispatch_a2ui_action tells by its result whether it carried the action out
// itself, while handle_a2ui_action takes an agent action further into a run framed by status
// events. Tests that count events drain the receiver first where earlier steps may have left some.
class A2uiActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        parts_.surfaces = std::make_shared<A2uiSurfaceManager>(hub_, nullptr);
        // Nothing is run here: the request is stored so that a test can read its lane, session and
        // channel. The lambda holds this, so it must not outlive the fixture.
        parts_.start_run = [this](ChatRunRequest r) { runs_.push_back(std::move(r)); };
        ASSERT_TRUE(parts_.surfaces->create_surface("crm", "main", "panel", "c", nullptr));
        ASSERT_TRUE(parts_.surfaces->update_data(kId, std::nullopt, json{{"count", 2}}));
        // Subscribing comes last so that creating and filling the surface leaves no events behind.
        // The close test relies on it, since it expects exactly two events without draining first.
        rx_ = std::make_unique<HubReceiver>(hub_->subscribe());
    }
    // Drains the receiver and returns what had arrived. The first result that is not an event ends
    // the loop, so each call finishes with a wait of up to 20 ms, and an empty result means that
    // nothing came within that time.
    std::vector<json> events() {
        std::vector<json> out;
        while (true) {
            auto item = rx_->recv_for(20ms);
            auto* e = std::get_if<HubEventPtr>(&item);
            if (!e) return out;
            out.push_back({{"type", (*e)->type}, {"data", *(*e)->data}});
        }
    }
    // Reads the model back the way an agent would see it. It relies on the surface's last message
    // being the data model update.
    json model() { return parts_.surfaces->surface_messages_for_agent("crm").back()["message"]["updateDataModel"]["value"]; }
    // Builds a web action of agent crm on the fixture's surface; tests for the app change the
    // source afterwards.
    A2uiAction action(json context, std::string name = "save", std::string component = "btn") {
        return A2uiAction{A2uiActionSource::web, "crm", kId, std::move(name), std::move(component), std::move(context)};
    }

    // The id under which the surface created from "crm" and "main" is found.
    static constexpr const char* kId = "agent:crm:main";
    // Declared before the receiver, so it is destroyed after it.
    std::shared_ptr<EventHub> hub_ = std::make_shared<EventHub>();
    A2uiActionParts parts_;
    std::vector<ChatRunRequest> runs_;
    std::unique_ptr<HubReceiver> rx_;
};

// False means that the action is left for the agent. The type is matched exactly, so Update_Data
// is not handled, and a type that is not text does not fall back to actionType. A value that is
// present but null still counts and beats params. An mcp_call without a server is handled and yet
// writes nothing.
TEST_F(A2uiActionsTest, DispatchHandlesOnlyDataWritesAndMcpCalls) {
    struct Case {
        const char* name;
        json context;
        bool handled;
        json model;  // after the action
    };
    const json unchanged{{"count", 2}};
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
        // Replaces the whole model, since an earlier case may have left {"n":1} or null in it.
        ASSERT_TRUE(parts_.surfaces->update_data(kId, std::nullopt, unchanged));
        // Drops the event of this reset, so the check below sees what the dispatch itself sent.
        events();
        EXPECT_EQ(dispatch_a2ui_action(parts_, action(c.context)), c.handled) << c.name;
        EXPECT_EQ(model(), c.model) << c.name;
        // Status events belong to handle_a2ui_action, so none may come from the dispatch alone,
        // handled or not.
        for (const auto& e : events()) EXPECT_NE(e["type"], "a2ui_action_status") << c.name;
    }
}

// A null context or an empty object reads as a click on a button; anything else, even an empty
// array, reads as a triggered action with the context appended. The keys z and a come out as a, z
// because the JSON library keeps object keys sorted.
TEST_F(A2uiActionsTest, PromptsNameTheActionTheComponentAndTheContext) {
    struct Case {
        A2uiActionSource source;
        json context;
        const char* component;
        const char* prompt;
    };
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
    handle_a2ui_action(parts_, action(nullptr));
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0].session_key, "agent:crm:web");
    EXPECT_EQ(runs_[0].lane, "events");
    EXPECT_EQ(runs_[0].agent_id, "crm");
    EXPECT_EQ(runs_[0].channel, "web");
    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    // The whole payload is compared, so an added field would fail here too. The closing event is
    // checked by status alone.
    EXPECT_EQ(ev[0]["data"], json({{"actionName", "save"}, {"status", "processing"}, {"surfaceId", kId}}));
    EXPECT_EQ(ev[1]["data"]["status"], "complete");

    // While one is being handed over, the same action is skipped.
    ASSERT_TRUE(parts_.surfaces->begin_action(kId, "save"));
    // That begin_action succeeds shows the first run had released its mark on "save". Draining
    // here makes the empty check below speak for the second call only.
    events();
    handle_a2ui_action(parts_, action(nullptr));
    EXPECT_EQ(runs_.size(), 1u);
    EXPECT_TRUE(events().empty());

    // Uses another action name because "save" is still marked as in progress and would be skipped.
    A2uiAction app = action(nullptr, "other");
    app.source = A2uiActionSource::app;
    // Without an agent id the session key is plain "app" and not one built from an agent.
    app.agent_id.clear();
    handle_a2ui_action(parts_, app);
    ASSERT_EQ(runs_.size(), 2u);
    EXPECT_EQ(runs_[1].session_key, "app");
    EXPECT_EQ(runs_[1].channel, "app");
}

// The second close names a surface that was never created, yet it sends a deleteSurface message
// like the first, so a client still showing such a surface is told to drop it.
TEST_F(A2uiActionsTest, CloseDeletesEvenASurfaceNotLive) {
    handle_a2ui_close(*parts_.surfaces, kId);
    handle_a2ui_close(*parts_.surfaces, "agent:crm:none");
    auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1]["data"]["message"], json({{"deleteSurface", {{"surfaceId", "agent:crm:none"}}}, {"version", "v0.9"}}));
    EXPECT_FALSE(parts_.surfaces->is_live(kId));
}

}  // namespace
}  // namespace orvo::server::a2ui
