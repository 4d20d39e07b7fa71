// An agent's parked binding run answered by its owner, in process over a
// real migrated database and the scripted model: many approvals at once
// resume it once, a denial records its reason, a definition that lost the
// parked activity keeps it parked, and a switched-off binding runs nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "agent/run_request.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/workflow_run_queries.h"
#include "handler_store_fixture.h"
#include "server/runs/event_hub.h"
#include "server/workflows/binding_runs.h"
#include "server/workflows/workflow_manager.h"
#include "support/eventually.h"
#include "support/fake_provider.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using agent::test::Script;
using namespace std::chrono_literals;

// The activity id is a parameter because a parked run is tied to it: "s" is the id park() writes
// into the suspension, and any other id gives a definition that no longer has the parked activity.
json agent_definition(const std::string& activity) {
    return {{"workflows",
             {{"b",
               {{"trigger", {{"type", "manual"}}},
                {"activities", json::array({{{"id", activity}, {"intent", "send it"}}})}}}}}};
}

// The same binding as a standalone definition, for the manager calls that are handed the text
// instead of reading it from the agent. It keeps activity "s", so a refusal of it is not due to a
// missing activity.
std::string workflow_definition() {
    return json{{"version", "1"}, {"id", "b"}, {"name", "b"},
                {"activities", json::array({{{"id", "s"}, {"intent", "send it"}}})}}
        .dump();
}

class BindingApprovalTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        if (HasFatalFailure()) return;
        hub_ = std::make_shared<EventHub>();
        rx_ = std::make_unique<HubReceiver>(hub_->subscribe());
        provider_ = std::make_shared<agent::test::ScriptedProvider>();
        // Four replies where at most one is due. A run resumed twice would still get an answer, so
        // the fault would show in calls() and not as a provider without a script.
        for (int i = 0; i < 4; ++i) provider_->push(Script::text({"mail sent"}));
        manager_ = WorkflowManager::create({.store = store_,
                                            .hub = hub_,
                                            .providers = std::make_shared<agent::ProviderList>(
                                                std::vector<ai::ProviderHandle>{provider_}),
                                            .tools = nullptr,
                                            .event_bus = std::nullopt,
                                            .skills = nullptr,
                                            .data_dir = home_});
        // This puts the binding in the agent's definition and adds no binding row; the test that
        // switches the binding off inserts that row itself.
        ASSERT_TRUE(db::create_agent(*store_, "A", std::nullopt, "Desk", "", "", agent_definition("s").dump(),
                                     std::nullopt, std::nullopt));
    }
    void TearDown() override {
        if (manager_) {
            // Nothing is cancelled first, as the runs here have a scripted reply and end by
            // themselves. The wait comes before the base TearDown because a run still going uses
            // the store.
            EXPECT_TRUE(manager_->wait_runs_ended({}, 30s));
        }
        HandlerStoreTest::TearDown();
    }

    // A run of binding b parked at activity s with a pending plugin call.
    std::string park(const std::string& display = "Send the weekly mail") {
        // The counter is raised before use, so the first parked run of a test is "run-1" and a
        // second would be "run-2".
        const std::string run_id = "run-" + std::to_string(++parked_);
        // The parked state is written straight into the database and no manager run stands behind
        // it, so an approval has to rebuild the run from these rows.
        EXPECT_TRUE(db::create_workflow_run(*store_, run_id, "agent:A", "manual", std::string("b"),
                                            R"({"topic":"news"})", "agent:A:workflow:" + run_id));
        EXPECT_TRUE(db::update_workflow_run(*store_, run_id, "awaiting_approval", "s", std::nullopt));
        // The suspension holds what a resume needs: the conversation so far, the tool call waiting
        // for the owner, and the agent, binding and activity it belongs to.
        db::RunSuspension s{.agent_id = "A",
                            .binding_name = "b",
                            .activity_id = "s",
                            .step_index = std::nullopt,
                            .messages = R"([{"role":"user","content":"send it"}])",
                            .pending_tool = R"({"id":"c1","name":"plugin","input":{"operation":"mail.message.send"}})",
                            .operation = "mail.message.send",
                            .display = display};
        // The run row and the suspension belong together: the row says that the run waits, the
        // suspension says how to go on. An answer to a run without a suspension is refused.
        EXPECT_TRUE(db::save_run_suspension(*store_, run_id, s));
        return run_id;
    }
    // A failed query and an absent row both read as "", which equals no real status, so polling
    // goes on and comparisons fail without touching an empty optional.
    std::string status_of(const std::string& run_id) {
        auto row = db::get_workflow_run(*store_, run_id);
        return row && *row ? (*row)->status : "";
    }

    std::shared_ptr<EventHub> hub_;
    std::unique_ptr<HubReceiver> rx_;
    std::shared_ptr<agent::test::ScriptedProvider> provider_;
    std::shared_ptr<WorkflowManager> manager_;
    int parked_ = 0;
};

TEST_F(BindingApprovalTest, ApprovalsAtOnceResumeTheRunOnce) {
    const std::string run_id = park();
    constexpr int n = 8;
    std::promise<void> go;
    // All tasks wait on this one gate, so they reach answer_approval as close together as
    // possible. Each lambda captures its own copy, as a shared_future should be waited on through
    // a separate object per thread.
    std::shared_future<void> gate = go.get_future().share();
    std::vector<std::future<std::expected<wire::answers::AnswerWorkflowApprovalAnswer, WorkflowRefusal>>> answers;
    for (int i = 0; i < n; ++i) {
        // std::launch::async is needed: a deferred task would only run inside get(), so the
        // answers would come one after another and never compete.
        answers.push_back(std::async(std::launch::async, [&, gate] {
            gate.wait();
            return answer_approval(*store_, *hub_, *manager_, run_id, true);
        }));
    }
    go.set_value();
    int approved = 0;
    // Each future is collected, winners and losers alike, so the count below covers all 8 answers.
    for (auto& a : answers) {
        auto r = a.get();
        if (r) {
            ++approved;
            EXPECT_EQ(json(*r), (json{{"runId", run_id}, {"status", "approved"}}));
        } else {
            // Either it found no suspension, or the manager's claim did not.
            EXPECT_TRUE(r.error().status == 404 ||
                        r.error().message == "no suspension for run " + run_id)
                << r.error().status << " " << r.error().message;
        }
    }
    EXPECT_EQ(approved, 1);
    // The approval is answered while the resumed run is still going, so the final status has to be
    // polled for.
    ASSERT_TRUE(orvo::test::eventually([&] { return status_of(run_id) == "completed"; }, 30s));
    // The count of answers alone would not rule out a second resume in the background; one model
    // call does.
    EXPECT_EQ(provider_->calls(), 1u);
    EXPECT_EQ(approval_status(*store_, run_id).value_or(""), "completed");
}

TEST_F(BindingApprovalTest, ADenialEndsTheRunWithItsReason) {
    // The run is parked with an empty display text, and the recorded error is then the bare prefix
    // "Owner denied: " with nothing after it.
    const std::string run_id = park("");
    auto denied = answer_approval(*store_, *hub_, *manager_, run_id, false);
    ASSERT_TRUE(denied) << denied.error().message;
    // A denial answers with the status alone, whereas an approval also carries the runId.
    EXPECT_EQ(json(*denied), (json{{"status", "denied"}}));
    auto row = db::get_workflow_run(*store_, run_id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, "denied");
    EXPECT_EQ((*row)->error, "Owner denied: ");
    EXPECT_TRUE((*row)->completed_at.has_value());
    // A denial is final: the later approval finds nothing to answer and gets 404, and the model is
    // never asked.
    auto again = answer_approval(*store_, *hub_, *manager_, run_id, true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().status, 404);
    EXPECT_EQ(provider_->calls(), 0u);
}

TEST_F(BindingApprovalTest, ADefinitionWithoutTheParkedActivityKeepsTheRunParked) {
    const std::string run_id = park();
    // The binding "b" still exists but its one activity is now "t", while the suspension points at
    // "s".
    ASSERT_TRUE(db::update_agent(*store_, "A", db::AgentUpdate{.name = "Desk", .frontmatter = agent_definition("t").dump()}));
    auto r = answer_approval(*store_, *hub_, *manager_, run_id, true);
    ASSERT_FALSE(r);
    // The suspension is still there, so this is a 400 about the definition and not the 404 given
    // for a run with nothing to answer.
    EXPECT_EQ(r.error().status, 400);
    EXPECT_EQ(r.error().message,
              "validation error: the workflow definition changed since this run paused (activity 's' no longer "
              "exists); the run cannot be resumed safely \u2014 deny it and re-run the workflow");
    // The refusal must not use up the suspension. Otherwise the owner could no longer deny the
    // run, which is what the message tells them to do.
    EXPECT_EQ(approval_status(*store_, run_id).value_or(""), "pending");
}

TEST_F(BindingApprovalTest, ResumingIsOnlyForTheAgentAndBindingItParkedUnder) {
    const std::string run_id = park();
    // Each pair is wrong in one field only: "B" with the right binding, then the right agent with
    // "c". Both fields are therefore checked, not just one of them.
    for (const auto& [agent, binding] : {std::pair{"B", "b"}, std::pair{"A", "c"}}) {
        auto r = manager_->resume_inline(ResumeRun{run_id, workflow_definition(), agent, binding});
        ASSERT_FALSE(r);
        // A mismatch reads the same as a run that has no suspension.
        EXPECT_EQ(r.error().message(), "no suspension for run " + run_id);
    }
    // A refused resume leaves the run parked, so its rightful owner can still answer it.
    EXPECT_EQ(status_of(run_id), "awaiting_approval");
}

TEST_F(BindingApprovalTest, ASwitchedOffBindingRunsNothing) {
    // Switching off works on the binding row, which SetUp does not create, so it is inserted here
    // first.
    ASSERT_TRUE(db::upsert_agent_workflow(*store_, db::AgentWorkflowBinding{.agent_id = "A",
                                                                            .binding_name = "b",
                                                                            .trigger_type = "manual",
                                                                            .trigger_config = ""}));
    auto off = db::toggle_agent_workflow(*store_, "A", "b");
    // The toggle returns the new state inside its result: off must hold a value, and that value
    // must be false.
    ASSERT_TRUE(off && !*off);
    // The binding is the part of the detail before the colon: "b:mail" is checked as binding "b",
    // as the message shows. Without that split, an event run would slip past the switch.
    auto r = manager_->run_inline(InlineRun{workflow_definition(), json::object(), "event", std::string("b:mail"), "A", {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "workflow b is disabled \u2014 toggle it on before running");
    // The owner's own start is refused with the same text as the event's inline run, so neither
    // way in gets round the switch.
    auto started = start_binding_run(*store_, *manager_, "A", "b", "");
    ASSERT_FALSE(started);
    EXPECT_EQ(r.error().kind, WorkflowError::Kind::Disabled);
    EXPECT_EQ(started.error().message, "workflow b is disabled \u2014 toggle it on before running");
    // A switched-off binding is a state, not a failure of the server.
    EXPECT_EQ(started.error().status, 409);
    // Both refusals come before a run row is written, so the agent's run list stays empty.
    auto runs = db::list_workflow_runs(*store_, "agent:A", 10, 0);
    ASSERT_TRUE(runs);
    EXPECT_TRUE(runs->empty());
}

}  // namespace
}  // namespace orvo::server::test
