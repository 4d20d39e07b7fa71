// The cron rows of agents' schedule bindings: registration (upsert keeping
// the row's bookkeeping and the owner's switch), and the three removals.

#include "workflow/schedule_triggers.h"

#include <gtest/gtest.h>

#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"
#include "support/log_capture.h"
#include "workflow_fixture.h"

namespace orvo::workflow::test {
namespace {

// Builds a binding that would be registered as it stands; each test overrides just the fields it
// is about. The agent id is fixed at "ag", whichever agent the binding is later registered for.
db::AgentWorkflowRow binding(std::string name, std::string type = "schedule", std::int64_t active = 1,
                             std::string cron = "0 9 * * *") {
    db::AgentWorkflowRow b;
    b.agent_id = "ag";
    b.binding_name = std::move(name);
    b.trigger_type = std::move(type);
    b.trigger_config = std::move(cron);
    b.is_active = active;
    return b;
}

class ScheduleTriggerTest : public WorkflowRunTest {
protected:
    // Keeps a failed query apart from a missing row. A query error fails the test here, while a
    // missing row comes back as an empty optional, so EXPECT_FALSE(job(...)) can't pass quietly on
    // a broken lookup.
    std::optional<db::CronJob> job(const std::string& name) {
        auto j = db::get_cron_job_by_name(*store_, name);
        EXPECT_TRUE(j);
        return j ? *j : std::nullopt;
    }
};

TEST_F(ScheduleTriggerTest, RegistersActiveScheduleBindingsOnly) {
    orvo::test::LogCapture logs;
    // One binding qualifies and three each miss by one field: inactive, a type spelled with a
    // capital, another type. The type match is thus case-sensitive.
    register_agent_schedule_trigger(
        "ag", {binding("daily run"), binding("off", "schedule", 0), binding("caps", "Schedule"), binding("ev", "event")},
        *store_);
    auto j = job("agent-ag-daily run");
    ASSERT_TRUE(j);
    EXPECT_EQ(j->schedule, "0 9 * * *");
    EXPECT_EQ(j->command, "agent:ag:daily run");
    EXPECT_EQ(j->task_type, "agent_workflow");
    EXPECT_EQ(j->enabled, 1);
    EXPECT_EQ(j->agent_id, "ag");
    EXPECT_EQ(j->message, std::nullopt);
    EXPECT_FALSE(job("agent-ag-off"));
    EXPECT_FALSE(job("agent-ag-caps"));
    EXPECT_FALSE(job("agent-ag-ev"));
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "registered agent schedule trigger"), 1u);
}

TEST_F(ScheduleTriggerTest, ReRegistrationKeepsTheRowAndTheOwnersSwitch) {
    register_agent_schedule_trigger("ag", {binding("b")}, *store_);
    auto first = job("agent-ag-b");
    ASSERT_TRUE(first);
    // Gives the row a run count of 1, a last error and a switched-off state, so the second
    // registration has something it could wrongly reset.
    ASSERT_TRUE(db::record_cron_run(*store_, first->id, "boom"));
    ASSERT_TRUE(db::disable_cron_job(*store_, "agent-ag-b"));
    // The binding is still active here, yet enabled must stay 0: an active binding doesn't turn a
    // disabled row back on. Only the schedule changes.
    register_agent_schedule_trigger("ag", {binding("b", "schedule", 1, "*/5 * * * *")}, *store_);
    auto again = job("agent-ag-b");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, first->id);
    EXPECT_EQ(again->schedule, "*/5 * * * *");
    EXPECT_EQ(again->enabled, 0);
    EXPECT_EQ(again->run_count, 1);
    EXPECT_EQ(again->last_error, "boom");
}

TEST_F(ScheduleTriggerTest, RemovalsTouchOnlyTheirRows) {
    register_agent_schedule_trigger("ag", {binding("one"), binding("two")}, *store_);
    // This binding carries agent id "ag" but is registered under "ag-2". The row is looked up
    // below as agent-ag-2-x, so the name comes from the argument, not from the binding.
    auto other = binding("x");
    register_agent_schedule_trigger("ag-2", {other}, *store_);
    db::NewCronJob wf{.name = "workflow-w", .schedule = "0 * * * *", .command = "workflow:w", .task_type = "workflow"};
    ASSERT_TRUE(db::upsert_cron_job(*store_, wf));

    unregister_agent_trigger("ag", "one", *store_);
    EXPECT_FALSE(job("agent-ag-one"));
    EXPECT_TRUE(job("agent-ag-two"));

    // "agent-ag-" is also the start of "agent-ag-2-x", so a removal by bare name prefix would
    // delete the other agent's row too.
    unregister_agent_triggers("ag", *store_);
    EXPECT_FALSE(job("agent-ag-two"));
    // An agent whose id begins with this one's keeps its rows.
    EXPECT_TRUE(job("agent-ag-2-x"));
    EXPECT_TRUE(job("workflow-w"));

    unregister_workflow_triggers("w", *store_);
    EXPECT_FALSE(job("workflow-w"));
    // Removing what is not there is silent.
    orvo::test::LogCapture logs;
    unregister_workflow_triggers("w", *store_);
    unregister_agent_triggers("nobody", *store_);
    EXPECT_EQ(logs.text().find("unregistered"), std::string::npos);
}

}  // namespace
}  // namespace orvo::workflow::test
