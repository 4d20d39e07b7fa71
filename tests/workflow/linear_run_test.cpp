// Runs over linear activities, in process on a real SQLite file with the
// scripted model: outputs and rows, blank answers, exits, budgets, retries,
// unknown tools, step mode, approvals and cancellation.

#include <gtest/gtest.h>

#include "core/json_record.h"
#include "db/task_queries.h"
#include "workflow/activity_loop.h"
#include "workflow_fixture.h"

namespace orvo::workflow::test {
namespace {

using nlohmann::json;

// Makes a minimal activity. Keys in extra replace the defaults, so passing "intent" overrides "do
// it", and a nested object is replaced as a whole, not merged.
json act(std::string id, json extra = json::object()) {
    json a = {{"id", std::move(id)}, {"intent", "do it"}};
    a.update(extra);
    return a;
}

// The plain case the other tests differ from: one answer per activity, one row each, and results
// passed on through the instructions.
TEST_F(WorkflowRunTest, ThreeActivitiesRunInOrder) {
    provider_->push(Script::text({"ra"}));
    provider_->push(Script::text({"rb"}));
    provider_->push(Script::text({"rc"}));
    auto def = definition(workflow_doc({act("a"), act("b"), act("c")}));
    auto out = run(def);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->output,
              "\n[Activity 'a' result]: ra\n\n[Activity 'b' result]: rb\n\n[Activity 'c' result]: rc\n");
    auto r = row(out->run_id);
    EXPECT_EQ(r.status, "completed");
    EXPECT_EQ(r.output, out->output);
    EXPECT_EQ(r.error_activity, std::nullopt);
    EXPECT_EQ(r.session_key, "workflow-w-" + out->run_id);
    // Three answers of 17 tokens each, 8 in and 9 out, make 51.
    EXPECT_EQ(r.total_tokens_used, 51);
    auto rows = results(out->run_id);
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].activity_id, std::string(1, static_cast<char>('a' + i)));
        EXPECT_EQ(rows[i].status, "completed");
        EXPECT_EQ(rows[i].attempts, 1);
        EXPECT_EQ(rows[i].tokens_used, 17);
    }
    auto reqs = provider_->requests();
    ASSERT_EQ(reqs.size(), 3u);
    const char* ids[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reqs[i].max_tokens, 16384);
        ASSERT_TRUE(reqs[i].run_context);
        EXPECT_EQ(reqs[i].run_context->run_id, out->run_id);
        EXPECT_EQ(reqs[i].run_context->workflow_id, "w");
        EXPECT_EQ(reqs[i].run_context->action_id, ids[i]);
        // The step id is filled in step mode and empty otherwise.
        EXPECT_EQ(reqs[i].run_context->step_id, "");
        // Each activity begins a new conversation that holds its intent alone. What came before
        // reaches it through the "Prior Results" part of the system text, which the first activity
        // lacks.
        ASSERT_EQ(reqs[i].messages.size(), 1u);
        EXPECT_EQ(reqs[i].messages[0].content, "do it");
    }
    EXPECT_EQ(reqs[0].system.find("## Prior Results"), std::string::npos);
    EXPECT_NE(reqs[1].system.find("## Prior Results\n\n[Activity 'a' result]: ra\n\n"), std::string::npos);
    // Every activity is offered the exit tool.
    ASSERT_FALSE(reqs[0].tools.empty());
    EXPECT_EQ(reqs[0].tools.back().name, "exit");
}

// An answer of white space means there is nothing to pass on. The run stops there but counts as
// completed: c is not asked, b still gets a row, and error_activity names b as the place where it
// ended.
TEST_F(WorkflowRunTest, BlankAnswerEndsTheRunCompleted) {
    provider_->push(Script::text({"ra"}));
    provider_->push(Script::text({"  \n"}));
    auto def = definition(workflow_doc({act("a"), act("b"), act("c")}));
    auto out = run(def);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->output, "\n[Activity 'a' result]: ra\n");
    auto r = row(out->run_id);
    EXPECT_EQ(r.status, "completed");
    EXPECT_EQ(r.error_activity, "b");
    EXPECT_EQ(results(out->run_id).size(), 2u);
    EXPECT_EQ(provider_->calls(), 2u);
}

// Unlike a blank answer, the exit tool gives both the run and the activity's row the status
// "exited", with the reason as error. The output keeps what was done before.
TEST_F(WorkflowRunTest, ExitToolEndsTheRunExited) {
    provider_->push(Script::text({"ra"}));
    provider_->push(calls({tool_call("c1", "exit", {{"reason", "nothing new"}})}));
    auto def = definition(workflow_doc({act("a"), act("b"), act("c")}));
    auto out = run(def);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->output, "\n[Activity 'a' result]: ra\n");
    auto r = row(out->run_id);
    EXPECT_EQ(r.status, "exited");
    EXPECT_EQ(r.error, "nothing new");
    EXPECT_EQ(r.error_activity, "b");
    auto rows = results(out->run_id);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].status, "exited");
    EXPECT_EQ(rows[1].error, "nothing new");
    // The exit call ends the activity within its round, so the model is not asked again about the
    // tool's result.
    EXPECT_EQ(provider_->calls(), 2u);
}

// The budget is checked between the model's answer and its tool calls. The answer costs 600 + 500
// = 1100 tokens against a maximum of 1000, so probe never runs.
TEST_F(WorkflowRunTest, TokenBudgetStopsBeforeTheToolRuns) {
    auto tool = std::make_shared<CountingTool>("probe");
    provider_->push(calls({tool_call("c1", "probe")}, 600, 500));
    // Writing probe() in the intent is what gets the tool offered to the activity.
    auto def = definition(workflow_doc({act("a", {{"intent", "use probe() now"}, {"token_budget", {{"max", 1000}}}})}));
    RunRequest req;
    req.tools = {tool};
    auto out = run(def, req);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "activity a exceeded token budget (1100/1000)");
    EXPECT_EQ(tool->calls, 0);
    auto r = only_run("w");
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.error, "activity a exceeded token budget (1100/1000)");
    // Tokens already spent are recorded on the failed run too.
    EXPECT_EQ(r.total_tokens_used, 1100);
}

// Two layers of retry multiply: each attempt calls the provider three times, and "retry" 2 means
// two attempts in total, not two further ones. That makes 2 x 3 = 6 calls.
TEST_F(WorkflowRunTest, RateLimitedProviderIsRetriedPerCallAndPerAttempt) {
    for (int i = 0; i < 6; ++i) provider_->push(Script::fails(ai::ProviderError::rate_limit()));
    auto def = definition(workflow_doc({act("a", {{"on_error", {{"retry", 2}}}})}));
    auto out = run(def);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "provider error: rate limit exceeded");
    EXPECT_EQ(provider_->calls(), 6u);
    auto r = only_run("w");
    auto rows = results(r.id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "failed");
    // The row counts the activity's attempts, not the six provider calls.
    EXPECT_EQ(rows[0].attempts, 2);
    EXPECT_EQ(rows[0].error, "provider error: rate limit exceeded");
}

// A tool that refuses outright ends the activity at once: no further round,
// no further attempt, whatever its error flag or retry count say.
TEST_F(WorkflowRunTest, BlockedToolResultEndsTheActivityWithoutRetry) {
    for (bool is_error : {false, true}) {
        SCOPED_TRACE(is_error);
        // The blocked flag alone must decide, so the tool returns the same refusal once with and
        // once without the error flag.
        auto tool = std::make_shared<CountingTool>("guard", [is_error](const nlohmann::json&) {
            tools::ToolResult r;
            r.content = "refused by policy";
            r.is_error = is_error;
            r.blocked = true;
            return r;
        });
        // A new provider keeps the call count of each pass at one.
        provider_ = std::make_shared<agent::test::ScriptedProvider>();
        provider_->push(calls({tool_call("c1", "guard")}));
        auto doc = workflow_doc({act("a", {{"on_error", {{"retry", 3}}}})});
        // The passes use the workflow ids "w0" and "w1", because only_run expects a single run for
        // the id it is given.
        doc["id"] = "w" + std::to_string(is_error);
        auto def = definition(doc);
        RunRequest req;
        req.tools = {tool};
        auto out = run(def, req);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().to_string(), "blocked: refused by policy");
        EXPECT_EQ(provider_->calls(), 1u);
        EXPECT_EQ(tool->calls, 1);
        auto r = only_run(def.id);
        EXPECT_EQ(r.status, "failed");
        EXPECT_EQ(r.error, "blocked: refused by policy");
        auto rows = results(r.id);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].attempts, 1);  // the attempts made
    }
}

// An unknown tool is first reported back to the model, which may choose another. The third round
// that asks for it ends the activity, so exactly three answers are scripted.
TEST_F(WorkflowRunTest, RepeatedUnknownToolFailsOnTheThirdRound) {
    for (int i = 0; i < 3; ++i) provider_->push(calls({tool_call("c" + std::to_string(i), "nosuch")}));
    auto def = definition(workflow_doc({act("a")}));
    auto out = run(def);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().to_string(), "activity a failed: repeated tool-not-found for: nosuch");
    EXPECT_EQ(provider_->calls(), 3u);
    auto reqs = provider_->requests();
    // The second request holds the intent, the assistant's call and the tool result, in that
    // order.
    ASSERT_EQ(reqs[1].messages.size(), 3u);
    EXPECT_EQ((*reqs[1].messages[2].tool_results)[0]["content"], "tool not found: nosuch");
}

// In step mode a step is followed by a second, small model call that judges its output. An answer
// beginning with "exit:" ends the run, and the text after it becomes the reason, so step two is
// never sent.
TEST_F(WorkflowRunTest, StepModeTracksStepsAndTheEvaluatorCanExit) {
    provider_->push(Script::text({"found nothing"}));
    provider_->push(Script::text({"exit: no data"}));
    auto def = definition(workflow_doc({{{"id", "s"}, {"steps", {"one", "two"}}}}));
    std::vector<TaskUpdated> updates;
    RunRequest req;
    req.updates = [&](const ActivityUpdate& u) {
        // Updates of other kinds are left out, so the counts below are about steps alone.
        if (auto* t = std::get_if<TaskUpdated>(&u)) updates.push_back(*t);
    };
    auto out = run(def, req);
    ASSERT_TRUE(out) << out.error().to_string();
    auto r = row(out->run_id);
    EXPECT_EQ(r.status, "exited");
    EXPECT_EQ(r.error, "Step 1/2 evaluator: no data");

    // Steps are stored as tracking tasks under a key made of the run id and the activity id.
    auto items = db::list_tracking_tasks(*store_, "run:" + out->run_id + ":s");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].status, "completed");
    EXPECT_EQ((*items)[0].output, "found nothing");
    // The counts cover the step's own answer. The evaluator's tokens are not added to them.
    EXPECT_EQ((*items)[0].tokens_input, 8);
    EXPECT_EQ((*items)[0].tokens_output, 9);
    // Step two keeps its first status, and no update is sent for it.
    EXPECT_EQ((*items)[1].status, "pending");
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].status, "in_progress");
    EXPECT_EQ(updates[1].status, "completed");
    // The update numbers the first step 1, whereas the step id in the run context below is "0".
    EXPECT_EQ(updates[1].seq, 1);

    auto reqs = provider_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].messages[0].content, "Step 1/2: one");
    EXPECT_NE(reqs[0].system.find("## Step Execution Mode"), std::string::npos);
    // The list of steps is left out of the instructions, because each step arrives as a message of
    // its own.
    EXPECT_EQ(reqs[0].system.find("## Steps\n"), std::string::npos);
    // The evaluator gets a small answer limit and no tools, so it can judge but not act.
    EXPECT_EQ(reqs[1].max_tokens, 100);
    EXPECT_TRUE(reqs[1].tools.empty());
    EXPECT_NE(reqs[1].system.find("## Step Evaluation Mode"), std::string::npos);
    EXPECT_NE(reqs[1].system.find("Step 1/2: \"one\""), std::string::npos);
    // The evaluator is told which steps are still to come, so it can weigh whether they are worth
    // running.
    EXPECT_NE(reqs[1].system.find("Steps that have NOT run yet:\n- Step 2: two\n"), std::string::npos);
    EXPECT_EQ(reqs[1].messages[0].content, "Step output:\n\nfound nothing");
    ASSERT_TRUE(reqs[1].run_context);
    EXPECT_EQ(reqs[1].run_context->step_id, "0");
}

// One round holds three calls, and the middle one needs approval. The call before it has already
// run, the gated one is saved, and the one after it is not executed.
TEST_F(WorkflowRunTest, GatedPluginOperationParksTheRun) {
    auto plugin = std::make_shared<CountingTool>("plugin");
    plugin->rules = &tools::plugin_call_rules();
    auto probe = std::make_shared<CountingTool>("probe");
    // The gated call uses a prefixed tool name, an operation with "acme." in front and a display
    // text with spaces around it. The gate still finds the tool and the rule, and stores the
    // operation without that prefix and the text trimmed.
    provider_->push(calls({tool_call("c0", "probe"),
                           tool_call("c1", "mcp__x__plugin",
                                     {{"operation", "acme.mail.message.send"}, {"display", "  Send the March invoice\n"}}),
                           tool_call("c2", "probe")}));
    auto def = definition(workflow_doc({act("a", {{"intent", "send with plugin(...) after probe()"}})}));
    const ApprovalContext approval = mail_send_needs_approval();
    RunRequest req;
    req.agent_id = "ag";
    req.tools = {plugin, probe};
    req.approval = &approval;
    auto out = run(def, req);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), WorkflowError::Kind::AwaitingApproval);
    EXPECT_EQ(out.error().to_string(), "awaiting owner approval for operation: mail.message.send");
    EXPECT_EQ(plugin->calls, 0);
    EXPECT_EQ(probe->calls, 1);
    auto r = only_run("w");
    EXPECT_EQ(r.status, "awaiting_approval");
    auto s = db::get_run_suspension(*store_, r.id);
    ASSERT_TRUE(s && *s);
    EXPECT_EQ((*s)->display, "Send the March invoice");
    EXPECT_EQ((*s)->operation, "mail.message.send");
    EXPECT_EQ((*s)->binding_name, "daily");
    // No step index, as the activity has no steps.
    EXPECT_EQ((*s)->step_index, std::nullopt);
    // The call is saved under the name the model used, prefix included, so that it can be run
    // later as it was asked.
    EXPECT_EQ(json::parse((*s)->pending_tool)["name"], "mcp__x__plugin");
    // The round's earlier result and the note for the later call are kept
    // with the suspension.
    auto stored = json::parse((*s)->messages);
    // The stored messages must end with the assistant's round and its tool results. c1 has no
    // result among them, since that one is produced when the run resumes.
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored[stored.size() - 2]["role"], "assistant");
    EXPECT_EQ(stored.back()["tool_results"],
              (json{{{"tool_call_id", "c0"}, {"content", "ran probe"}, {"is_error", false}},
                    {{"tool_call_id", "c2"}, {"content", "not executed: run was suspended for approval"},
                     {"is_error", true}}}));
    // The activity is neither done nor failed, so it has no row until the run goes on.
    EXPECT_TRUE(results(r.id).empty());
}

// The gate asks the called tool's rules, whatever the tool is named; a tool
// whose rules name no operation runs without one.
TEST_F(WorkflowRunTest, TheGateFollowsTheToolsRulesNotItsName) {
    auto billing = std::make_shared<CountingTool>("billing");
    billing->rules = &tools::plugin_call_rules();
    // This tool is named "plugin" but has no rules set, so the same arguments that park "billing"
    // run here without a question.
    auto plain = std::make_shared<CountingTool>("plugin");
    provider_->push(calls({tool_call("c0", "plugin", {{"operation", "mail.message.send"}, {"display", "Send it"}}),
                           tool_call("c1", "billing", {{"operation", "mail.message.send"}, {"display", "Send it"}})}));
    auto def = definition(workflow_doc({act("a", {{"intent", "send with plugin(...), then billing(...)"}})}));
    const ApprovalContext approval = mail_send_needs_approval();
    RunRequest req;
    req.agent_id = "ag";
    req.tools = {billing, plain};
    req.approval = &approval;
    auto out = run(def, req);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), WorkflowError::Kind::AwaitingApproval);
    EXPECT_EQ(plain->calls, 1);
    EXPECT_EQ(billing->calls, 0);
    auto s = db::get_run_suspension(*store_, only_run("w").id);
    ASSERT_TRUE(s && *s);
    EXPECT_EQ(json::parse((*s)->pending_tool)["name"], "billing");
}

// A call of a run's tool that the activity was not offered (its intent
// names no tool) still meets that tool's approval rule.
TEST_F(WorkflowRunTest, AToolNotOfferedToTheActivityStillMeetsItsRule) {
    auto plugin = std::make_shared<CountingTool>("plugin");
    plugin->rules = &tools::plugin_call_rules();
    provider_->push(calls({tool_call("c1", "plugin", {{"operation", "mail.message.send"}, {"display", "Send it"}})}));
    // The intent does not contain plugin(...), so the tool is missing from the offer, yet the
    // scripted model calls it anyway.
    auto def = definition(workflow_doc({act("a", {{"intent", "send it"}})}));
    const ApprovalContext approval = mail_send_needs_approval();
    RunRequest req;
    req.agent_id = "ag";
    req.tools = {plugin};
    req.approval = &approval;
    auto out = run(def, req);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), WorkflowError::Kind::AwaitingApproval);
    // The call is still looked up among the run's tools and stops at the gate, instead of running
    // or ending as an unknown tool.
    EXPECT_EQ(plugin->calls, 0);
}

// The token is cancelled from inside a tool, in the middle of an activity. The tool's result
// stands, but the check before the next model call ends the run, so "never" stays unused.
TEST_F(WorkflowRunTest, CancelStopsBeforeTheNextCall) {
    core::CancellationToken cancel;
    auto tool = std::make_shared<CountingTool>("probe", [&](const json&) {
        cancel.cancel();
        return tools::tool_result_ok("done");
    });
    provider_->push(calls({tool_call("c1", "probe")}));
    provider_->push(Script::text({"never"}));
    auto def = definition(workflow_doc({act("a", {{"intent", "probe() it"}}), act("b")}));
    RunRequest req;
    req.tools = {tool};
    // The request's token shares its state with the local one, so the cancel() in the tool is seen
    // by the run.
    req.cancel = cancel;
    auto out = run(def, req);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), WorkflowError::Kind::Cancelled);
    EXPECT_EQ(provider_->calls(), 1u);
    EXPECT_NE(only_run("w").status, "completed");
}

// A run that already has a completed row for a continues at b. The stored text takes the place of
// a's answer in the output, and the one model call belongs to b.
TEST_F(WorkflowRunTest, ContinuedRunTakesOverCompletedResults) {
    auto created = db::create_workflow_run(*store_, "r1", "w", "manual", std::nullopt, "{}", "workflow-w-r1");
    ASSERT_TRUE(created);
    ASSERT_TRUE(db::record_activity_result(*store_, "r1", "a", "completed", 5, 1, std::nullopt, 1, 2));
    // The result's text is written separately from the row. Without it the run would have no words
    // to show for a.
    ASSERT_TRUE(db::set_activity_result_content(*store_, "r1", "a", "stored"));
    provider_->push(Script::text({"rb"}));
    auto def = definition(workflow_doc({act("a"), act("b")}));
    RunRequest req;
    // Names the run to go on with, so no second one is created and the session key stays the same.
    req.existing_run_id = "r1";
    auto out = run(def, req);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->output, "\n[Activity 'a' result]: stored\n\n[Activity 'b' result]: rb\n");
    EXPECT_EQ(provider_->calls(), 1u);
    EXPECT_EQ(row("r1").session_key, "workflow-w-r1");
}

}  // namespace
}  // namespace orvo::workflow::test

namespace orvo::workflow::test {
namespace {

// Parks a run, rebuilds its state from the stored suspension, and runs it to the end under the
// same id.
TEST_F(WorkflowRunTest, ResumedRunRunsTheApprovedCallFirst) {
    auto plugin = std::make_shared<CountingTool>("plugin");
    plugin->rules = &tools::plugin_call_rules();
    provider_->push(calls({tool_call("c1", "plugin", {{"operation", "mail.message.send"}, {"display", "Send it"}})}));
    auto def = definition(workflow_doc({{{"id", "a"}, {"intent", "send with plugin(...)"}}, {{"id", "b"}, {"intent", "y"}}}));
    const ApprovalContext approval = mail_send_needs_approval();
    RunRequest req;
    req.agent_id = "ag";
    req.tools = {plugin};
    req.approval = &approval;
    // The first pass must stop at the gate, as everything after it depends on the suspension this
    // leaves behind.
    ASSERT_FALSE(run(def, req));
    auto parked = only_run("w");
    auto s = db::get_run_suspension(*store_, parked.id);
    ASSERT_TRUE(s && *s);

    // Built from the suspension's stored JSON alone, not from objects of the first pass, so the
    // test also covers writing and reading the messages and the call.
    ResumeState resume;
    resume.activity_id = (*s)->activity_id;
    auto messages = core::read_json<std::vector<ai::Message>>((*s)->messages);
    ASSERT_TRUE(messages);
    resume.messages = *messages;
    auto pending = core::read_json<ai::ToolCall>((*s)->pending_tool);
    ASSERT_TRUE(pending);
    resume.pending_tool = *pending;
    provider_->push(Script::text({"sent"}));
    provider_->push(Script::text({"rb"}));
    // The id and the resume state go together: the id picks the run, and the state says at which
    // activity and with which call to go on. The approval rules remain in the request.
    req.existing_run_id = parked.id;
    req.resume = &resume;
    auto out = run(def, req);
    ASSERT_TRUE(out) << out.error().to_string();
    // The call runs once, on resume, and is not sent to the gate a second time even though the
    // rules still cover it.
    EXPECT_EQ(plugin->calls, 1);
    EXPECT_EQ(out->output, "\n[Activity 'a' result]: sent\n\n[Activity 'b' result]: rb\n");
    auto reqs = provider_->requests();
    // One request before the pause, one for a after its tool result, and one for b. The approved
    // call itself needs no model request.
    ASSERT_EQ(reqs.size(), 3u);
    // The tool ran before the model was asked again, so its result is the last message the model
    // sees.
    EXPECT_EQ(reqs[1].messages.back().role, "tool");
    EXPECT_EQ((*reqs[1].messages.back().tool_results)[0]["content"], "ran plugin");
    EXPECT_EQ(row(parked.id).status, "completed");
}

}  // namespace
}  // namespace orvo::workflow::test
