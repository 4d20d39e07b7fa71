// The workflow rows of the start-up over a real migrated database and the
// scripted model: an event sent on the tool event bus starts the inline
// run of the binding subscribed to it, through the dispatcher and the
// manager; the stops end the dispatcher and cancel what still runs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>

#include "agent/agent_worker/agent_workers.h"
#include "agent/run_request.h"
#include "db/agent_workflow_queries.h"
#include "db/statement.h"
#include "db/workflow_run_queries.h"
#include "handler_state_fixture.h"
#include "server/agents/agent_workers_startup.h"
#include "server/runs/event_hub.h"
#include "server/workflows/workflow_manager.h"
#include "server/workflows/workflows_startup.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "tools/install/install_services_slot.h"
#include "tools/registry.h"
#include "tools/tool_context.h"
#include "workflow/event_subscriptions.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using agent::test::Script;
using namespace std::chrono_literals;

// Exercises the workflow wiring inside one process, with a scripted model in place of a provider.
// SetUp fills the shared state with hub, tools, providers and install slot, then starts the
// events, the manager and the dispatcher, in that order. The tests subscribe a binding, directly
// or through an agent's worker, queue a model script, emit an event and poll the run rows of agent
// "A" until the expected state shows. The event handle returned at the start is shared by the
// dispatcher's start and the stop, so it lives in the fixture.
class WorkflowStartupTest : public HandlerStateTest {
protected:
    void SetUp() override {
        HandlerStateTest::SetUp();
        if (HasFatalFailure()) return;
        provider_ = std::make_shared<agent::test::ScriptedProvider>();
        state_.hub() = std::make_shared<EventHub>();
        state_.tools() = tools::ToolRegistry::create();
        state_.providers() = std::make_shared<agent::ProviderList>(std::vector<ai::ProviderHandle>{provider_});
        state_.install_services_slot() = std::make_shared<tools::InstallServicesSlot>();
        events_ = state_.start_workflow_events();
        state_.start_workflow_manager(home_);
        state_.start_workflow_dispatcher(events_);
    }
    void TearDown() override {
        // The event side ends before the runs are cancelled, so the dispatcher cannot start a new
        // run behind the cancel. One test has already made both stops when it gets here, so each
        // must bear a second call.
        state_.stop_workflow_events(events_);
        state_.stop_workflow_runs();
        HandlerStateTest::TearDown();
    }
    std::vector<db::WorkflowRun> agent_runs() {
        // Rows are looked up under "agent:A", the key for agent "A" in place of an installed
        // workflow's id. A failed query yields an empty list, so a polling caller just tries
        // again.
        auto runs = db::list_workflow_runs(*store_, "agent:A", 10, 0);
        return runs ? *runs : std::vector<db::WorkflowRun>{};
    }

    std::shared_ptr<agent::test::ScriptedProvider> provider_;
    WorkflowEvents events_;
};

// The work tool registered here installs through the start-up's install
// services, read at each call.
TEST_F(WorkflowStartupTest, TheWorkToolInstallsThroughTheStartUpInstallServices) {
    // The tool is fetched once and kept: the same object must give a different answer after the
    // slot is filled, which a tool that copied the services at registration could not do.
    auto work = state_.tools()->find_tool("work");
    ASSERT_TRUE(work);
    const json install = {{"action", "install"}, {"code", "WORK-ABCD-EF12"}};
    EXPECT_EQ(work->execute(tools::ToolContext{}, install).content,
              "install failed: install_workflow: install requires the running app (no installer configured).");
    // These services carry a store and nothing else, so the install still fails. What must change
    // is the reason, which is why the checks below look at the text as well as the error flag.
    state_.install_services_slot()->set(
        std::make_shared<const tools::InstallServices>(tools::InstallServices{.store = store_}));
    auto unlinked = work->execute(tools::ToolContext{}, install);
    EXPECT_TRUE(unlinked.is_error);
    EXPECT_TRUE(unlinked.content.starts_with("install failed: install_workflow: ")) << unlinked.content;
    EXPECT_EQ(unlinked.content.find("no installer configured"), std::string::npos) << unlinked.content;
}

const char* kBinding = R"({"version":"1","id":"b","name":"b","activities":[{"id":"a","intent":"triage"}]})";

TEST_F(WorkflowStartupTest, AnEmittedEventStartsTheSubscribedBindingsRun) {
    ASSERT_TRUE(state_.workflows() && state_.tool_events() && state_.event_subscriptions());
    EXPECT_TRUE(state_.tools()->find_tool("emit"));
    // The pattern "email.*" has to match the emitted "email.urgent". Agent "A" and binding "b"
    // come back below in the run's lookup key and in its trigger detail.
    state_.event_subscriptions()->subscribe({"email.*", "A", "b", kBinding, std::nullopt, json::object()});
    // The answer is queued before the event goes out, because the run proceeds on its own once the
    // event is sent and may reach the model at once.
    provider_->push(Script::text({"triaged"}));
    tools::emit_tool_event(*state_.tool_events(),
                           tools::ToolEvent{"email.urgent", "plugin:mail", json{{"subject", "hi"}}, 1, 0});

    ASSERT_TRUE(orvo::test::eventually([&] {
        auto runs = agent_runs();
        // The size test comes first, so runs[0] is not touched while the list is still empty.
        return runs.size() == 1 && runs[0].status == "completed";
    }));
    const auto run = agent_runs()[0];
    EXPECT_EQ(run.trigger_type, "event");
    // Binding name and concrete event type are joined by a colon; the type is the emitted
    // "email.urgent", not the pattern "email.*".
    EXPECT_EQ(run.trigger_detail, "b:email.urgent");
    const json inputs = json::parse(run.inputs.value_or("{}"));
    EXPECT_EQ(inputs["_event_source"], "email.urgent");
    EXPECT_EQ(inputs["_event_origin"], "plugin:mail");
    EXPECT_EQ(inputs["_event_payload"], (json{{"subject", "hi"}}));
    ASSERT_EQ(provider_->calls(), 1u);
}

TEST_F(WorkflowStartupTest, TheStopsCancelRunsAndEndTheDispatcher) {
    Script held;
    // The model's answer stays open, so the run is still active when the stops come.
    held.hold_open = true;
    provider_->push(held);
    state_.event_subscriptions()->subscribe({"tick", "A", "b", kBinding, std::nullopt, json::object()});
    tools::emit_tool_event(*state_.tool_events(), tools::ToolEvent{"tick", "test", json::object(), 1, 0});
    // Waiting for the model call proves the event was dispatched and the run is under way;
    // stopping earlier could close the bus before the run exists.
    ASSERT_TRUE(orvo::test::eventually([&] { return provider_->calls() == 1; }));

    state_.stop_workflow_events(events_);
    // Checked without polling: the stop has to return after the dispatcher has ended, not merely
    // ask it to end.
    EXPECT_TRUE(events_.dispatcher.is_finished());
    // Nothing sent after the close starts a run.
    tools::emit_tool_event(*state_.tool_events(), tools::ToolEvent{"tick", "test", json::object(), 1, 0});
    state_.stop_workflow_runs();
    // Still one row, so the second "tick" left no trace. The status is also read at once, which
    // needs the stop to wait until the cancelled state is stored.
    ASSERT_EQ(agent_runs().size(), 1u);
    EXPECT_EQ(agent_runs()[0].status, "cancelled");
}


// An agent's event binding, registered by its worker, takes each of its
// sources once: " a , ,b, a" and an emitted "b" start one run.
TEST_F(WorkflowStartupTest, AWorkersEventBindingStartsOneRunPerEvent) {
    {
        auto conn = db::get_conn(*store_);
        ASSERT_TRUE(conn);
        ASSERT_TRUE((*conn)->execute("INSERT INTO agents (id, name, description, agent_md, frontmatter, is_enabled) "
                                     "VALUES ('A', 'A', '', '', '{}', 1)"));
    }
    // The sources are split at commas, trimmed, and freed of blanks and repeats: " a , ,b, a"
    // gives "a", "", "b", "a" and ends as "a" and "b".
    ASSERT_TRUE(db::upsert_agent_workflow(
        *store_, db::AgentWorkflowBinding{.agent_id = "A",
                                          .binding_name = "b",
                                          .trigger_type = "event",
                                          .trigger_config = " a , ,b, a",
                                          .activities = R"([{"id":"a","intent":"triage"}])",
                                          .connections = "[]"}));
    auto workers = state_.start_agent_workers();
    ASSERT_TRUE(workers);
    EXPECT_EQ(agent_workers_of(state_.workflows()), workers);
    workers->restart("A");
    EXPECT_EQ(state_.event_subscriptions()->matching("a").size(), 1u);
    EXPECT_EQ(state_.event_subscriptions()->matching("b").size(), 1u);
    workers->restart("A");  // registering again replaces, never adds
    EXPECT_EQ(state_.event_subscriptions()->matching("b").size(), 1u);

    provider_->push(Script::text({"triaged"}));
    tools::emit_tool_event(*state_.tool_events(), tools::ToolEvent{"b", "test", json::object(), 1, 0});
    ASSERT_TRUE(orvo::test::eventually([&] {
        auto runs = agent_runs();
        return runs.size() == 1 && runs[0].status == "completed";
    }));
    EXPECT_EQ(agent_runs()[0].trigger_type, "event");
    // Removing the worker must also withdraw its subscriptions, or later events would still match
    // an agent that has no worker.
    workers->remove("A");
    EXPECT_TRUE(state_.event_subscriptions()->matching("b").empty());
}

}  // namespace
}  // namespace orvo::server::test
