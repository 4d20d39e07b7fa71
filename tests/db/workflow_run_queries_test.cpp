// Workflow runs on a migrated database: creation defaults, the field-wise
// update, completion, listing and counting, the agent reports, restart
// recovery, the labelled failures, activity results and run suspensions.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "db/workflow_run_queries.h"
#include "query_fixture.h"

namespace orvo::db::test {
namespace {

using types::CoreError;

// The tests create runs without inserting any workflow, since a run does not need a matching
// workflow row.
class WorkflowRunQueries : public QueryTest {
protected:
    WorkflowRun run(std::string_view id, std::string_view workflow_id = "wf-1",
                    std::optional<std::string_view> detail = std::nullopt) {
        return must(create_workflow_run(store(), id, workflow_id, "manual", detail, std::nullopt, std::nullopt));
    }
    // Works like the helper for workflows: a missing run is reported with its id, and a default
    // run lets the test continue.
    WorkflowRun get(std::string_view id) {
        auto r = must(get_workflow_run(store(), id));
        EXPECT_TRUE(r.has_value()) << id;
        return r.value_or(WorkflowRun{});
    }
    // A run of agent `agent` with a fixed status, start, end and tokens.
    void agent_run(std::string_view id, std::string_view agent, std::string_view status, std::int64_t started,
                   std::optional<std::int64_t> completed, std::optional<std::string_view> error = std::nullopt,
                   std::int64_t tokens = 0) {
        // Inserts directly because create_workflow_run chooses the status and start time itself.
        // The "agent:" prefix on workflow_id is what ties a run to an agent in the report queries
        // below.
        sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status, started_at, completed_at, error, "
            "total_tokens_used) VALUES (?1, ?2, 'schedule', ?3, ?4, ?5, ?6, ?7)",
            {id, "agent:" + std::string(agent), status, started, completed, error, tokens});
    }
};

TEST_F(WorkflowRunQueries, ANewRunIsRunningWithTheTableDefaults) {
    // Every optional argument is given, so one stored in the wrong column would break the
    // comparison. The fields missing from the expected run, among them the error, the output and
    // the end time, must be null.
    auto r = must(create_workflow_run(store(), "r1", "wf-1", "event", "nightly:fire", R"({"a":1})", "agent:x:main"));
    WorkflowRun expected{.id = "r1",
                         .workflow_id = "wf-1",
                         .trigger_type = "event",
                         .trigger_detail = "nightly:fire",
                         .status = "running",
                         .inputs = R"({"a":1})",
                         .total_tokens_used = 0,
                         .session_key = "agent:x:main",
                         .started_at = r.started_at};
    EXPECT_EQ(r, expected);
    // The expected run copies started_at from the result, so the comparison above says nothing
    // about it. This bound shows that it is a real Unix time and not zero.
    EXPECT_GT(r.started_at, 1'600'000'000);
    EXPECT_EQ(get("r1"), r);

    auto missing = must(get_workflow_run(store(), "nope"));
    EXPECT_FALSE(missing.has_value());

    // Run ids are unique across workflows: the clash is refused although this call names wf-2.
    auto clash = create_workflow_run(store(), "r1", "wf-2", "manual", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().kind(), CoreError::Kind::Database);
    EXPECT_EQ(clash.error().message(), "UNIQUE constraint failed: workflow_runs.id");
}

TEST_F(WorkflowRunQueries, UpdateSetsOnlyTheGivenFields) {
    run("r1");
    must(update_workflow_run(store(), "r1", std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(get("r1").status, "running");
    // Nothing given: nothing runs, not even for an unknown id.
    must(update_workflow_run(store(), "nope", std::nullopt, std::nullopt, std::nullopt));

    // Only the error is given, so the status must stay "running" and the activity must stay null.
    must(update_workflow_run(store(), "r1", std::nullopt, std::nullopt, "boom"));
    auto a = get("r1");
    EXPECT_EQ(a.status, "running");
    EXPECT_EQ(a.error, "boom");
    EXPECT_EQ(a.current_activity, std::nullopt);

    must(update_workflow_run(store(), "r1", "awaiting_approval", "step-2", ""));
    auto b = get("r1");
    EXPECT_EQ(b.status, "awaiting_approval");
    EXPECT_EQ(b.current_activity, "step-2");
    EXPECT_EQ(b.error, "");  // an empty text is a value
    // Parking a run for approval does not end it, so no end time is set.
    EXPECT_EQ(b.completed_at, std::nullopt);

    // Only the activity moves on. The status and the empty error from the previous call must
    // survive, which shows that an empty text is kept apart from null in storage as well.
    must(update_workflow_run(store(), "r1", std::nullopt, "step-3", std::nullopt));
    auto c = get("r1");
    EXPECT_EQ(c.status, "awaiting_approval");
    EXPECT_EQ(c.current_activity, "step-3");
    EXPECT_EQ(c.error, "");
}

TEST_F(WorkflowRunQueries, CompletionOverwritesTheEndFieldsAndStampsTheEnd) {
    run("r1");
    // Sets an activity and an error first, so that the next call has something to clear and
    // something to keep.
    must(update_workflow_run(store(), "r1", std::nullopt, "last", "earlier failure"));
    // Null arguments are written here, unlike in update_workflow_run, so the earlier error is
    // lost. The activity is not among the arguments and stays "last".
    must(complete_workflow_run(store(), "r1", "completed", 42, std::nullopt, std::nullopt, "done"));
    auto r = get("r1");
    EXPECT_EQ(r.status, "completed");
    EXPECT_EQ(r.total_tokens_used, 42);
    EXPECT_EQ(r.error, std::nullopt);  // cleared
    EXPECT_EQ(r.output, "done");
    EXPECT_EQ(r.current_activity, "last");
    ASSERT_TRUE(r.completed_at.has_value());
    // Start and end may fall within the same second, hence greater or equal.
    EXPECT_GE(*r.completed_at, r.started_at);

    must(complete_workflow_run(store(), "nope", "failed", 0, "x", "y", std::nullopt));
}

TEST_F(WorkflowRunQueries, EndingKeepsTheOtherFieldsAndTheFirstEndStamp) {
    run("r1");
    must(complete_workflow_run(store(), "r1", "completed", 7, std::nullopt, std::nullopt, "out"));
    // Moves the end time to 5, a value the clock cannot produce, so that a new stamp from the next
    // call would be visible.
    sql("UPDATE workflow_runs SET completed_at = 5 WHERE id = 'r1'", {});
    // Only the status and error change. Output "out", the 7 tokens and the end time 5 all remain,
    // whereas complete_workflow_run would replace the output and tokens.
    must(end_workflow_run(store(), "r1", "cancelled", "cancelled by user"));
    auto r = get("r1");
    EXPECT_EQ(r.status, "cancelled");
    EXPECT_EQ(r.error, "cancelled by user");
    EXPECT_EQ(r.output, "out");
    EXPECT_EQ(r.total_tokens_used, 7);
    EXPECT_EQ(r.completed_at, 5);

    run("r2");
    // This run has no end time yet, so the call sets one. Together with r1 this gives the rule: an
    // existing stamp is kept, a missing one is filled in.
    must(end_workflow_run(store(), "r2", "failed", "no AI provider available"));
    auto r2 = get("r2");
    EXPECT_EQ(r2.status, "failed");
    ASSERT_TRUE(r2.completed_at.has_value());
    EXPECT_GE(*r2.completed_at, r2.started_at);
}

TEST_F(WorkflowRunQueries, ListingIsNewestFirstWithLimitOffsetAndCountPerWorkflow) {
    // The start times 100, 300 and 200 give the order b, c, a, which differs from both the
    // insertion order and the order of ids.
    for (auto [id, started] : {std::pair{"a", 100}, {"b", 300}, {"c", 200}})
        sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, started_at) VALUES (?1, 'wf', 'manual', ?2)",
            {id, started});
    // A run of another workflow, which must neither appear in the listing, nor be counted, nor be
    // deleted with the runs of "wf".
    run("other", "wf-other");

    auto ids = [](const std::vector<WorkflowRun>& runs) {
        std::vector<std::string> out;
        for (const auto& r : runs) out.push_back(r.id);
        return out;
    };
    EXPECT_EQ(ids(must(list_workflow_runs(store(), "wf", 10, 0))), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(ids(must(list_workflow_runs(store(), "wf", 1, 1))), (std::vector<std::string>{"c"}));
    // SQLite takes a negative limit as no limit, so offset 2 skips b and c and leaves everything
    // after them, here just a.
    EXPECT_EQ(ids(must(list_workflow_runs(store(), "wf", -1, 2))), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(must(list_workflow_runs(store(), "none", 10, 0)).empty());
    EXPECT_EQ(must(count_workflow_runs(store(), "wf")), 3);
    EXPECT_EQ(must(count_workflow_runs(store(), "none")), 0);

    must(delete_workflow_runs(store(), "wf"));
    EXPECT_EQ(must(count_workflow_runs(store(), "wf")), 0);
    EXPECT_EQ(must(count_workflow_runs(store(), "wf-other")), 1);
}

TEST_F(WorkflowRunQueries, ARunThatCannotBeReadFailsTheWholeListWithItsLabel) {
    run("good");
    // SQLite keeps a text that is not a number as text even in an integer column, so the insert
    // succeeds and the trouble appears only on reading.
    sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, started_at) VALUES ('bad', 'wf-1', 'manual', 'x')");
    auto r = list_workflow_runs(store(), "wf-1", 10, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Database);
    // Column indexes count from 0, so 12 is started_at, the thirteenth column. The word "collect"
    // tells a failure while reading rows from one at "prepare". The readable run is not returned
    // either: the caller gets all rows or an error.
    EXPECT_TRUE(r.error().message().starts_with("list_workflow_runs collect: Invalid column type Text at index: 12"))
        << r.error().message();
}

TEST_F(WorkflowRunQueries, AMissingTableFailsAtPrepareWithItsLabel) {
    // No connection of the pool has prepared the listing yet: a pooled
    // connection holding it would meet the dropped table at its first step.
    run("good");
    sql("DROP TABLE workflow_runs");
    auto listed = list_workflow_runs(store(), "wf-1", 10, 0);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "list_workflow_runs prepare: no such table: workflow_runs");
    auto counted = count_workflow_runs(store(), "wf-1");
    ASSERT_FALSE(counted);
    // Counting names only the function, while the listing above also names its stage.
    EXPECT_EQ(counted.error().message(), "count_workflow_runs: no such table: workflow_runs");
}

TEST_F(WorkflowRunQueries, RestartRecoveryCancelsOnlyRunningRuns) {
    // With no runs at all the call reports zero and succeeds.
    EXPECT_EQ(must(cancel_orphaned_workflow_runs(store())), 0u);
    run("r1");
    run("r2");
    run("parked");
    // A run waiting for approval is meant to outlive a restart, so it must not be among the two
    // cancelled below.
    must(update_workflow_run(store(), "parked", "awaiting_approval", std::nullopt, std::nullopt));
    EXPECT_EQ(must(cancel_orphaned_workflow_runs(store())), 2u);
    auto r = get("r1");
    EXPECT_EQ(r.status, "cancelled");
    EXPECT_EQ(r.error, "server restart");
    EXPECT_TRUE(r.completed_at.has_value());
    EXPECT_EQ(get("parked").status, "awaiting_approval");
    // A second pass finds nothing, because the first one took the runs out of "running". Recovery
    // can therefore be repeated without harm.
    EXPECT_EQ(must(cancel_orphaned_workflow_runs(store())), 0u);
}

TEST_F(WorkflowRunQueries, AgentStatisticsCountEachStatusAsDefined) {
    auto empty = must(get_agent_run_stats(store(), "a1"));
    // An agent without runs gets default statistics instead of an error.
    EXPECT_EQ(empty, WorkflowRunStats{});

    // The start times are chosen so that each "last" value comes from a different run: ru at 500
    // is the latest run, c2 at 200 the latest success and f2 at 300 the latest failure.
    agent_run("c1", "a1", "completed", 100, 102, std::nullopt, 10);
    agent_run("c2", "a1", "completed", 200, 203, std::nullopt, 5);   // durations 2 and 3: 2.5 -> 2
    agent_run("ex", "a1", "exited", 400, std::nullopt);             // counts as completed, never a success
    agent_run("f1", "a1", "failed", 150, std::nullopt, "old failure");
    agent_run("f2", "a1", "failed", 300, std::nullopt, std::nullopt);  // the latest failure has no error
    agent_run("ca", "a1", "cancelled", 50, std::nullopt, "stopped");
    agent_run("ru", "a1", "running", 500, std::nullopt);
    agent_run("aw", "a1", "awaiting_approval", 60, std::nullopt);
    // "a10" begins with "a1", so this run would be counted if the agent were matched by prefix.
    agent_run("x", "a10", "completed", 900, 901);
    // A plain workflow named "a1" is not the agent a1. Its start of 999 would spoil last_run_at
    // and last_error if it were included.
    sql("INSERT INTO workflow_runs (id, workflow_id, trigger_type, status, started_at) "
        "VALUES ('alone', 'a1', 'manual', 'failed', 999)");

    // Eight runs belong to the agent, but the four status counts add up to seven, because aw is
    // waiting for approval and counts only in the total. The exited run raises completed to 3, has
    // no end time for the average, and does not move last_success_at from 200 to 400.
    WorkflowRunStats expected{.total_runs = 8,
                              .completed = 3,
                              .failed = 2,
                              .cancelled = 1,
                              .running = 1,
                              .total_tokens = 15,
                              .avg_duration = 2,
                              .last_run_at = 500,
                              .last_success_at = 200,
                              .last_error = std::nullopt};
    EXPECT_EQ(must(get_agent_run_stats(store(), "a1")), expected);

    auto failures = must(list_agent_recent_failures(store(), "a1", 10));
    ASSERT_EQ(failures.size(), 1u);  // the NULL error and the cancelled run are left out
    EXPECT_EQ(failures[0], (WorkflowRunFailure{"f1", "old failure", std::nullopt, 150}));
    // Starting at 700, f3 becomes the latest failure. With limit 1 it must push out f1, which
    // shows that the newest come first, and its error now replaces the null in last_error.
    agent_run("f3", "a1", "failed", 700, std::nullopt, "newest");
    failures = must(list_agent_recent_failures(store(), "a1", 1));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].id, "f3");
    EXPECT_EQ(must(get_agent_run_stats(store(), "a1")).last_error, "newest");
}

TEST_F(WorkflowRunQueries, TheClientFormHasEveryMemberInOrderWithNulls) {
    WorkflowRun r{.id = "r1", .workflow_id = "agent:a", .trigger_type = "manual", .status = "running",
                  .inputs = R"({"k":"v"})", .total_tokens_used = 3, .started_at = 10};
    // The inputs stay a string with escaped quotes, not a nested object, and unset fields are
    // written as null.
    EXPECT_EQ(to_json_text(r),
              R"({"id":"r1","workflowId":"agent:a","triggerType":"manual","triggerDetail":null,"status":"running",)"
              R"("inputs":"{\"k\":\"v\"}","currentActivity":null,"totalTokensUsed":3,"error":null,)"
              R"("errorActivity":null,"sessionKey":null,"output":null,"startedAt":10,"completedAt":null})");
}

// ---- activity results ----

TEST_F(WorkflowRunQueries, ActivityResultsAreListedByStartAndCompletedOutputsMapped) {
    run("r1");
    EXPECT_TRUE(must(list_activity_results(store(), "r1")).empty());
    // The numbers after the status are tokens, then attempts; the last two are start and end.
    // Activity b is recorded before a but starts later, at 20 against 10, so the listing has to
    // sort.
    must(record_activity_result(store(), "r1", "b", "completed", 0, 0, std::nullopt, 20, 25));
    must(record_activity_result(store(), "r1", "a", "failed", 7, 3, "bad input", 10, 12));
    must(record_activity_result(store(), "r1", "c", "exited", 1, 1, std::nullopt, 30, 31));
    must(record_activity_result(store(), "r1", "d", "completed", 1, 1, std::nullopt, 40, 41));

    auto rows = must(list_activity_results(store(), "r1"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].activity_id, "a");
    EXPECT_EQ(rows[0].error, "bad input");
    EXPECT_EQ(rows[0].attempts, 3);
    EXPECT_EQ(rows[1].activity_id, "b");
    EXPECT_EQ(rows[1].tokens_used, 0);  // stored unchanged, 0 included
    EXPECT_EQ(rows[1].attempts, 0);
    EXPECT_EQ(rows[1].error, std::nullopt);
    EXPECT_EQ(rows[1].completed_at, 25);

    must(set_activity_result_content(store(), "r1", "b", "output of b"));
    must(set_activity_result_content(store(), "r1", "a", "failed output"));
    // Content for an activity without a row is dropped and the call succeeds.
    must(set_activity_result_content(store(), "r1", "zz", "no such row"));
    auto outputs = must(get_completed_activity_outputs(store(), "r1"));
    // Just b and d are "completed". Activity a has content but failed, and c exited, so both are
    // missing. Activity d never got any content and appears with an empty text, so a caller can
    // still see that it finished.
    EXPECT_EQ(outputs, (std::unordered_map<std::string, std::string>{{"b", "output of b"}, {"d", ""}}));
}

TEST_F(WorkflowRunQueries, ARepeatedActivityGetsOneOutputOnEveryRow) {
    run("r1");
    must(record_activity_result(store(), "r1", "a", "completed", 1, 1, std::nullopt, 10, 11));
    // The same activity may be recorded more than once in a run; this adds a second row rather
    // than replacing the first.
    must(record_activity_result(store(), "r1", "a", "completed", 1, 2, std::nullopt, 12, 13));
    // Content is stored by run and activity, so both rows receive it. The output map still has one
    // entry for the activity, and equal content makes it irrelevant which row supplies it.
    must(set_activity_result_content(store(), "r1", "a", "same"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_activity_results WHERE result_content = 'same'"), 2);
    EXPECT_EQ(must(get_completed_activity_outputs(store(), "r1")).at("a"), "same");

    // Results go with their run.
    must(delete_workflow_runs(store(), "wf-1"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_activity_results"), 0);
}

// ---- suspensions ----

TEST_F(WorkflowRunQueries, ASuspensionIsSavedReplacedReadAndDeleted) {
    // No run r1 is created in this test: a suspension can be read, saved and deleted without a run
    // row.
    EXPECT_FALSE(must(get_run_suspension(store(), "r1")).has_value());
    RunSuspension first{.agent_id = "a1", .binding_name = "nightly", .activity_id = "act", .step_index = 2,
                        .messages = "[]", .pending_tool = R"({"name":"t"})", .operation = "send_mail",
                        .display = "Send the mail"};
    must(save_run_suspension(store(), "r1", first));
    EXPECT_EQ(must(get_run_suspension(store(), "r1")), first);

    // Differs from the first in every field, so any value left over from the old row would show.
    // It also covers empty texts and a missing step.
    RunSuspension second{.agent_id = "a2", .binding_name = "", .activity_id = "act2", .step_index = std::nullopt,
                         .messages = R"([{"role":"user"}])", .pending_tool = "{}", .operation = "pay",
                         .display = ""};
    must(save_run_suspension(store(), "r1", second));
    // A run has at most one suspension, and saving again replaces it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_run_suspensions"), 1);
    EXPECT_EQ(must(get_run_suspension(store(), "r1")), second);
    // Checks in the table itself that a missing step is stored as NULL and not as some number that
    // the reader turns back into an empty optional.
    EXPECT_EQ(count("SELECT COUNT(*) FROM workflow_run_suspensions WHERE step_index IS NULL"), 1);

    must(delete_run_suspension(store(), "r1"));
    EXPECT_FALSE(must(get_run_suspension(store(), "r1")).has_value());
    // Deleting a suspension that is already gone succeeds.
    must(delete_run_suspension(store(), "r1"));
}

TEST_F(WorkflowRunQueries, ASuspensionWithAValueOfTheWrongTypeCannotBeRead) {
    // The columns binding_name, step_index and display are left out, so the table has to accept a
    // row without them.
    sql("INSERT INTO workflow_run_suspensions (run_id, agent_id, activity_id, messages, pending_tool, operation) "
        "VALUES ('r9', 'a', 'act', 'x', 'y', 'z')");
    sql("UPDATE workflow_run_suspensions SET step_index = 'two' WHERE run_id = 'r9'");
    auto r = get_run_suspension(store(), "r9");
    ASSERT_FALSE(r);
    // Index 3 is step_index, counted from 0. The column may be null, but a text in it is an error
    // and must not pass for a missing step. Unlike the run listing, this message starts without a
    // function name.
    EXPECT_TRUE(r.error().message().starts_with("Invalid column type Text at index: 3")) << r.error().message();
}

}  // namespace
}  // namespace orvo::db::test
