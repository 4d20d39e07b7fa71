// The one activation and the one chat-run request behind every entry point:
// the activation route, a chat that wakes a paused agent, a mention that
// wakes the mentioned agent; and the agent's own configuration on every run
// started for it. Over a migrated SQLite file and a scripted provider.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/state_parts.h"
#include "agent/definitions/active_agents.h"
#include "agent/sessions/session_manager.h"
#include "db/agent_queries.h"
#include "db/entity_config_queries.h"
#include "server/agents/agents_service.h"
#include "server/chat/chat_dispatch.h"
#include "socket_app_fixture.h"
#include "support/eventually.h"
#include "support/fake_provider.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct ActivationApp : SocketApp {
    ActivationApp() : SocketApp({.main_lane = true, .backoff_base = std::chrono::milliseconds(1)}) {
        state.providers()->replace({provider});
        state.agents().active = std::make_shared<agent::ActiveAgents>();
        for (int i = 0; i < 4; ++i) provider->push(agent::test::Script::text({"done"}));
    }

    void add_agent(const std::string& id, bool enabled) {
        auto made = db::create_agent(*store, id, std::nullopt, "Agent " + id, "", "", "{}", std::nullopt, std::nullopt);
        ASSERT_TRUE(made) << made.error().to_string();
        ASSERT_TRUE(db::set_agent_enabled(*store, id, enabled));
    }

    bool loaded(const std::string& id) const { return state.agents().active->agents.read()->contains(id); }

    AgentsService agents_service() const {
        return AgentsService({state.store(), state.agents(), state.hub(), state.run_registry(), state.run_starter()});
    }

    std::shared_ptr<agent::test::ScriptedProvider> provider = std::make_shared<agent::test::ScriptedProvider>();
};

json chat(json data) { return json{{"type", "chat"}, {"data", std::move(data)}}; }

// A mention, once the delegate's answer is back in the primary conversation
// (the delegation's own thread is then done with the store).
void mention_and_wait(const ActivationApp& app) {
    dispatch_chat(app.state.chat_dispatch_parts(), chat({{"prompt", "<@a1> hello"}}), ChatSource::interface);
    EXPECT_TRUE(orvo::test::eventually([&] {
        for (const auto& [role, text] : app.stored("web")) {
            if (role == "system") return true;
        }
        return false;
    }));
}

struct EntryPoint {
    const char* name;
    std::function<void(const ActivationApp&)> run;
};

const std::vector<EntryPoint>& activating_entry_points() {
    static const std::vector<EntryPoint> entries = {
        {"activation route", [](const ActivationApp& app) { ASSERT_TRUE(app.agents_service().activate("a1")); }},
        {"chat with a paused agent",
         [](const ActivationApp& app) {
             dispatch_chat(app.state.chat_dispatch_parts(), chat({{"prompt", "hello"}, {"agent_id", "a1"}}), ChatSource::interface);
         }},
        {"mention of a paused agent", mention_and_wait},
    };
    return entries;
}

// An activation waits for the agent's lifecycle lock, whichever entry point
// starts it: while a deactivation or removal holds it, nothing is loaded or
// stored; once it is let go the activation completes.
TEST(AgentActivation, EveryEntryPointWaitsForTheAgentsLifecycleLock) {
    for (const auto& entry : activating_entry_points()) {
        SCOPED_TRACE(entry.name);
        ActivationApp app;
        app.add_agent("a1", false);
        auto lock = app.state.agents().active->lifecycle_lock("a1");
        std::unique_lock held(*lock);
        std::thread caller([&] { entry.run(app); });
        // While the lock is held the agent must stay paused; a path that
        // skipped the lock would load it within this bound.
        EXPECT_FALSE(orvo::test::eventually([&] { return app.loaded("a1"); }, 500ms)) << "activated under the lock";
        auto row = db::get_agent(*app.store, "a1");
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->is_enabled, 0);
        held.unlock();
        EXPECT_TRUE(orvo::test::eventually([&] { return app.loaded("a1"); }));
        caller.join();
        row = db::get_agent(*app.store, "a1");
        ASSERT_TRUE(row && *row);
        EXPECT_EQ((*row)->is_enabled, 1);
        EXPECT_TRUE(orvo::test::eventually([&] { return !app.state.run_registry()->has_session_run("agent:a1:web"); }));
    }
}

// A missing agent is NotFound for the route and leaves every table alone.
TEST(AgentActivation, AnAgentWithoutARowIsNotFound) {
    ActivationApp app;
    auto done = app.agents_service().activate("ghost");
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().is(types::CoreError::Kind::NotFound));
    EXPECT_FALSE(app.loaded("ghost"));
}

// Every run started for an agent carries that agent's configuration (here
// its personality snippet, which leads the system prompt), whichever entry
// point starts it.
TEST(AgentChatRequest, EveryEntryPointRunsUnderTheAgentsConfiguration) {
    const std::vector<EntryPoint> entries = {
        {"chat with the agent",
         [](const ActivationApp& app) {
             dispatch_chat(app.state.chat_dispatch_parts(), chat({{"prompt", "hello"}, {"agent_id", "a1"}}), ChatSource::interface);
         }},
        {"mention of the agent", mention_and_wait},
        {"rewrite of the agent's answer",
         [](const ActivationApp& app) {
             auto session = app.sessions->get_or_create("agent:a1:web", "");
             ASSERT_TRUE(session);
             ASSERT_TRUE(
                 app.sessions->append_message(session->id, "user", "hello", std::nullopt, std::nullopt, std::nullopt));
             dispatch_rewrite(app.state.chat_dispatch_parts(), json{{"type", "rewrite"}, {"data", {{"agent_id", "a1"}}}});
         }},
        {"prompt route", [](const ActivationApp& app) { ASSERT_TRUE(app.agents_service().prompt("a1", "hello")); }},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        ActivationApp app;
        app.add_agent("a1", true);
        {
            auto agents = app.state.agents().active->agents.write();
            (*agents)["a1"] = agent::ActiveAgent{"a1", "Agent a1", "", std::nullopt, std::nullopt};
        }
        ASSERT_TRUE(db::update_entity_config(*app.store, "agent", "a1",
                                             json{{"personalitySnippet", "Answer like a lighthouse keeper."}}));
        entry.run(app);
        ASSERT_TRUE(orvo::test::eventually([&] { return !app.provider->requests().empty(); }));
        EXPECT_TRUE(app.provider->requests().front().system.starts_with("Answer like a lighthouse keeper."))
            << app.provider->requests().front().system.substr(0, 200);
        EXPECT_TRUE(orvo::test::eventually([&] { return !app.state.run_registry()->has_session_run("agent:a1:web"); }));
    }
}

}  // namespace
}  // namespace orvo::server::test
