// The work tool over the real workflow manager and a migrated database: an
// agent creates and runs its own workflows and reaches no other agent's.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "agent/run_request.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "handler_state_fixture.h"
#include "server/runs/event_hub.h"
#include "server/workflows/binding_definitions.h"
#include "server/workflows/work_tool_ops.h"
#include "server/workflows/workflow_manager.h"
#include "support/fake_provider.h"
#include "tools/tool_context.h"
#include "tools/workflows/work_tool.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using agent::test::Script;
using namespace std::chrono_literals;

// The definition is a JSON string, not an object, because the tool is given it as text in the
// "definition" argument. It has one activity, so a single scripted reply is enough for a run.
const std::string k_definition =
    R"({"trigger": {"type": "manual"}, "activities": [{"id": "run", "intent": "say hi"}]})";

class WorkToolOpsTest : public HandlerStateTest {
protected:
    // A failed ASSERT in the base SetUp only returns from that function, so HasFatalFailure has to
    // be asked before store_ is used here.
    void SetUp() override {
        HandlerStateTest::SetUp();
        if (HasFatalFailure()) return;
        provider_ = std::make_shared<agent::test::ScriptedProvider>();
        auto providers = std::make_shared<agent::ProviderList>(std::vector<ai::ProviderHandle>{provider_});
        // "assistant" is the agent the tool acts for; "other" owns the workflow that must stay out
        // of its reach.
        for (const char* id : {"assistant", "other"})
            ASSERT_TRUE(db::create_agent(*store_, id, std::nullopt, id, "", "", "{}", std::nullopt, std::nullopt));
        manager_ = WorkflowManager::create({.store = store_,
                                            .hub = std::make_shared<EventHub>(),
                                            .providers = providers,
                                            .tools = nullptr,
                                            .event_bus = std::nullopt,
                                            .skills = nullptr,
                                            .data_dir = home_});
        tool_ = tools::make_work_tool(make_work_tool_ops(manager_));
        // The caller's identity comes from this key. It names the agent "assistant", which is why
        // a created workflow gets an id beginning with "agent:assistant:".
        ctx_.session_key = "agent:assistant:web";
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that stopped early, when manager_ is still null.
        if (manager_) {
            // Cancelling comes before waiting: a run whose scripted reply is held open would not
            // end by itself, and the wait would use up its 30 seconds.
            manager_->cancel_all_runs();
            EXPECT_TRUE(manager_->wait_runs_ended({}, 30s));
        }
        HandlerStoreTest::TearDown();
    }
    tools::ToolResult call(json input) { return tool_->execute(ctx_, std::move(input)); }

    std::shared_ptr<agent::test::ScriptedProvider> provider_;
    std::shared_ptr<WorkflowManager> manager_;
    std::shared_ptr<tools::Tool> tool_;
    tools::ToolContext ctx_;
};

TEST_F(WorkToolOpsTest, CreateThenRunInTheBackground) {
    auto created = call({{"action", "create"}, {"name", "My Workflow"}, {"definition", k_definition}});
    ASSERT_FALSE(created.is_error) << created.content;
    auto made = json::parse(created.content);
    EXPECT_EQ(made["created"], true);
    // The name is stored in lower case with a hyphen for the space, and the id is built from that
    // form: "My Workflow" becomes "my-workflow", then "agent:assistant:my-workflow".
    EXPECT_EQ(made["workflow"]["name"], "my-workflow");
    EXPECT_EQ(made["workflow"]["id"], "agent:assistant:my-workflow");

    // The reply is queued before the run is started, since the run goes on in the background and
    // may ask the model before call() returns.
    provider_->push(Script::text({"hi"}));
    // The run action finds the workflow by the name as typed, although it is stored as
    // "my-workflow".
    auto ran = call({{"resource", "My Workflow"}, {"action", "run"}});
    ASSERT_FALSE(ran.is_error) << ran.content;
    auto started = json::parse(ran.content);
    EXPECT_EQ(started["message"], "Workflow started in background. Use status to check progress.");
    EXPECT_EQ(started["workflow"], "my-workflow");
    const auto run_id = started["runId"].get<std::string>();
    EXPECT_TRUE(manager_->wait_runs_ended({run_id}, 30s));
    auto status = json::parse(call({{"resource", "my-workflow"}, {"action", "status"}}).content);
    EXPECT_EQ(status["id"], run_id);

    // Delete takes the stored name alone, unlike run. The refused spelling is tried first, while
    // the workflow still exists, so the refusal can only be about the name.
    EXPECT_EQ(call({{"action", "delete"}, {"name", "My Workflow"}}).content,
              "delete failed: no workflow named My Workflow for this agent");
    EXPECT_EQ(call({{"action", "delete"}, {"name", "my-workflow"}}).content, "Workflow 'my-workflow' deleted");
}

TEST_F(WorkToolOpsTest, AnotherAgentsWorkflowsAreOutOfReach) {
    // Saved directly through the store, because the tool would create the workflow under the
    // session's own agent.
    ASSERT_TRUE(save_binding(*store_, "other", "secret",
                             json::parse(R"({"trigger": {"type": "manual"}, "activities": [{"id": "s", "intent": "x"}]})")));
    // The full id names the other agent outright and the bare name leaves the agent open; neither
    // may lead to the other agent's row.
    for (const char* query : {"agent:other:secret", "secret"}) {
        auto r = call({{"resource", query}, {"action", "toggle"}});
        EXPECT_TRUE(r.is_error) << query;
        EXPECT_TRUE(r.content.starts_with("workflow not found: ")) << r.content;
    }
    auto uninstall = call({{"action", "uninstall"}, {"id", "agent:other:secret"}});
    EXPECT_EQ(uninstall.content, "uninstall failed: workflow not found: agent:other:secret");
    // An error text alone would not show that nothing happened. The row is still there, so
    // uninstall removed nothing, and is_active is still 1, so neither toggle flipped it.
    auto rows = db::list_agent_workflows(*store_, "other");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].is_active, 1);

    // A held-open reply keeps the run alive, so the cancel below has a live run it could wrongly
    // stop.
    provider_->push(Script{.hold_open = true});
    // The manager is called without the tool and its session, so starting the other agent's
    // workflow succeeds here.
    auto run_id = manager_->run("agent:other:secret", json::object(), "manual");
    ASSERT_TRUE(run_id) << run_id.error();
    auto cancel = call({{"action", "cancel"}, {"id", *run_id}});
    EXPECT_EQ(cancel.content, "cancel failed: workflow not found: " + *run_id);
    // A wait of 0ms only asks whether the run has ended; false means it is still going after the
    // refused cancel.
    EXPECT_FALSE(manager_->wait_runs_ended({*run_id}, 0ms));
    auto still = manager_->run_status(*run_id);
    ASSERT_TRUE(still);
    EXPECT_EQ(still->status, "running");
}

}  // namespace
}  // namespace orvo::server::test
