// An agent's bindings under the workflow manager, in process over a real
// migrated database and the scripted model: where a run's inputs come
// from, how many runs of one binding go at once, when a failing binding
// tells its owner, and the agent's worker picking up a changed binding.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_worker/agent_workers.h"
#include "agent/definitions/active_agents.h"
#include "agent/run_request.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/chat_queries.h"
#include "db/workflow_run_queries.h"
#include "handler_state_fixture.h"
#include "server/agents/agent_workers_startup.h"
#include "server/runs/event_hub.h"
#include "server/workflows/binding_definitions.h"
#include "server/workflows/binding_run_limits.h"
#include "server/workflows/binding_runs.h"
#include "server/workflows/workflow_manager.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "support/log_capture.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using agent::test::Script;
using namespace std::chrono_literals;

// The inputs given here are the binding's defaults, the lowest of the layers a run's inputs are
// built from.
json binding(json inputs = json::object()) {
    return {{"trigger", {{"type", "manual"}}},
            {"inputs", std::move(inputs)},
            {"activities", json::array({{{"id", "s"}, {"intent", "write it"}}})}};
}

// A standalone definition without an inputs section, so a run started from it brings no defaults
// of its own.
std::string inline_definition() {
    return json{{"version", "1"}, {"id", "b"}, {"name", "b"},
                {"activities", json::array({{{"id", "s"}, {"intent", "write it"}}})}}
        .dump();
}

// A reply that stays open keeps its run, and the permit the run holds, occupied until the run is
// cancelled.
Script held_open() {
    Script s;
    s.hold_open = true;
    return s;
}

class BindingManagerTest : public HandlerStateTest {
protected:
    // The manager is not made here because its number of permits differs between tests; a test
    // calls make_manager before it uses manager_.
    void SetUp() override {
        HandlerStateTest::SetUp();
        if (HasFatalFailure()) return;
        hub_ = std::make_shared<EventHub>();
        provider_ = std::make_shared<agent::test::ScriptedProvider>();
        // The list is kept as a member because the manager shares it: replacing its contents later
        // changes what runs already under this manager's control can call.
        providers_ = std::make_shared<agent::ProviderList>(std::vector<ai::ProviderHandle>{provider_});
        ASSERT_TRUE(db::create_agent(*store_, "A", std::nullopt, "Desk", "", "", "{}", std::nullopt, std::nullopt));
    }
    void TearDown() override {
        // Runs are cancelled before the wait since held-open ones would not end alone. manager_
        // stays null in a test that never made one.
        if (manager_) {
            manager_->cancel_all_runs();
            EXPECT_TRUE(manager_->wait_runs_ended({}, 30s));
        }
        HandlerStoreTest::TearDown();
    }
    void make_manager(std::size_t permits = k_binding_run_permits) {
        manager_ = WorkflowManager::create({.store = store_,
                                            .hub = hub_,
                                            .providers = providers_,
                                            .tools = nullptr,
                                            .event_bus = std::nullopt,
                                            .skills = nullptr,
                                            .data_dir = home_,
                                            .binding_run_permits = permits});
    }
    // A failed query and a missing row both come back as nullopt.
    std::optional<db::WorkflowRun> run_row(const std::string& run_id) {
        auto row = db::get_workflow_run(*store_, run_id);
        return row ? *row : std::nullopt;
    }
    // Waits for the run to end; its row.
    db::WorkflowRun ended(const std::string& run_id) {
        // EXPECT is used because gtest's fatal ASSERT macros need a function that returns void.
        // After a failure the caller gets an empty row, and its own comparisons fail too.
        EXPECT_TRUE(manager_->wait_runs_ended({run_id}, 30s)) << run_id;
        auto row = run_row(run_id);
        EXPECT_TRUE(row) << run_id;
        return row.value_or(db::WorkflowRun{});
    }
    std::int64_t failure_notices() { return count("SELECT COUNT(*) FROM notifications WHERE id LIKE 'wf-fail:%'"); }

    std::shared_ptr<EventHub> hub_;
    std::shared_ptr<agent::test::ScriptedProvider> provider_;
    std::shared_ptr<agent::ProviderList> providers_;
    std::shared_ptr<WorkflowManager> manager_;
};

// The caller's inputs over the agent's saved values over the binding's
// defaults; names beginning with "_" come from none of them.
TEST_F(BindingManagerTest, ARunsInputsLayerTheCallersOverTheSavedValuesOverTheDefaults) {
    make_manager();
    // Each name shows one layer: topic has only a default, city has a default that the saved
    // values override, and "_hidden" must be dropped.
    ASSERT_TRUE(save_binding(*store_, "A", "b", binding({{"topic", "news"}, {"city", "Oslo"}, {"_hidden", "d"}})));
    // lang exists only in the saved values. The two underscore names imitate the server's own
    // marks and must not reach a run.
    ASSERT_TRUE(db::set_agent_input_values(
        *store_, "A", R"({"city":"Paris","lang":"en","_resume_run":"r1","_event_source":"saved"})"));
    // One reply for each of the four cases below.
    for (int i = 0; i < 4; ++i) provider_->push(Script::text({"done"}));

    struct Case {
        const char* what;
        std::function<std::string()> start;
        json expected;
    };
    const std::vector<Case> cases = {
        {"by hand over HTTP",
         [&] {
             // Defaults give topic "news" and city "Oslo", the saved values make it "Paris" and
             // add lang "en", and the caller sets topic "x". The forged "_event_source" is
             // dropped, and nothing takes its place on this path.
             auto started = start_binding_run(*store_, *manager_, "A", "b",
                                              R"({"inputs":{"topic":"x","_event_source":"forged"}})");
             EXPECT_TRUE(started) << started.error().message;
             return started ? started->run_id : std::string();
         },
         json{{"city", "Paris"}, {"lang", "en"}, {"topic", "x"}}},
        {"through the manager's run",
         [&] {
             // The caller's "de" beats the saved "en". The forged "_event_origin" is replaced by
             // the manager's own "agent:A", so underscore names in the result come from the
             // manager alone.
             auto id = manager_->run("agent:A:b", json{{"lang", "de"}, {"_event_origin", "forged"}}, "manual");
             EXPECT_TRUE(id) << id.error().message();
             return id.value_or("");
         },
         json{{"city", "Paris"},
              {"lang", "de"},
              {"topic", "news"},
              {"_event_source", "manual"},
              {"_event_origin", "agent:A"},
              {"_event_payload",
               {{"note", "manual invocation \u2014 there is no triggering event, so no event payload is available"}}}}},
        {"on its schedule: the inputs name the schedule as the source",
         [&] {
             // No caller's inputs exist here, so the saved values over the defaults remain, plus
             // the marks that name the schedule.
             auto id = manager_->run_scheduled_binding("A", "b");
             EXPECT_TRUE(id) << id.error().message();
             return id.value_or("");
         },
         json{{"city", "Paris"},
              {"lang", "en"},
              {"topic", "news"},
              {"_event_source", "schedule"},
              {"_event_origin", "agent:A"},
              {"_event_payload",
               {{"note", "scheduled run \u2014 there is no triggering event, so no event payload is available"}}}}},
        {"an inline run fills what it lacks",
         [&] {
             // The run's own city "Rome" stays and the saved lang fills the gap. There is no
             // topic, because the stored binding's defaults are not consulted for a definition
             // passed inline.
             auto id = manager_->run_inline(
                 InlineRun{inline_definition(), json{{"city", "Rome"}}, "event", std::string("b"), "A", {}});
             EXPECT_TRUE(id) << id.error().message();
             return id.value_or("");
         },
         json{{"city", "Rome"}, {"lang", "en"}}},
    };
    for (const auto& c : cases) {
        const std::string run_id = c.start();
        // A start that failed returns an empty id, which stops the loop here before anything waits
        // for a run that does not exist.
        ASSERT_FALSE(run_id.empty()) << c.what;
        const auto row = ended(run_id);
        EXPECT_EQ(row.status, "completed") << c.what;
        ASSERT_TRUE(row.inputs) << c.what;
        // The stored text is parsed first, so the order of its keys does not matter.
        EXPECT_EQ(json::parse(*row.inputs), c.expected) << c.what;
    }
}

TEST_F(BindingManagerTest, SavedValuesThatAreNotAnObjectAddNothing) {
    make_manager();
    ASSERT_TRUE(save_binding(*store_, "A", "b", binding({{"topic", "news"}})));
    // Valid JSON, but a list has no names to layer. It counts as no saved values and does not stop
    // the run.
    ASSERT_TRUE(db::set_agent_input_values(*store_, "A", R"(["city"])"));
    provider_->push(Script::text({"done"}));
    auto started = start_binding_run(*store_, *manager_, "A", "b", "");
    ASSERT_TRUE(started) << started.error().message;
    const auto row = ended(started->run_id);
    ASSERT_TRUE(row.inputs);
    EXPECT_EQ(json::parse(*row.inputs), (json{{"topic", "news"}}));
}

// A binding failing on its schedule tells its owner at its second failure
// in a row and not again until a run completed; every failed run started by
// hand tells the owner, and leaves the count alone.
// The scheduler's run of a binding whose agent is gone, or whose binding
// is switched off, is refused alike and told at INFO; an active one runs.
TEST_F(BindingManagerTest, AScheduledRunOfAMissingOrSwitchedOffBindingIsDisabled) {
    make_manager();
    ASSERT_TRUE(save_binding(*store_, "A", "daily", binding()));
    // Capturing starts before the first refusal, so the count further down sees all of them.
    orvo::test::LogCapture logs;
    auto missing = manager_->run_scheduled_binding("nope", "daily");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "automation is disabled");
    auto no_binding = manager_->run_scheduled_binding("A", "weekly");
    ASSERT_FALSE(no_binding);
    EXPECT_EQ(no_binding.error().message(), "automation is disabled");

    // A toggle flips the current state: this one turns the active binding off, and the second one
    // below turns it on again.
    ASSERT_TRUE(db::toggle_agent_workflow(*store_, "A", "daily"));
    auto off = manager_->run_scheduled_binding("A", "daily");
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().message(), "automation is disabled");
    // Three refusals were made, for a missing agent, a missing binding and a switched-off one, and
    // each leaves one line.
    EXPECT_EQ(orvo::test::LogCapture::count(logs.text(), "INFO orvo_server::scheduler: skipping disabled agent workflow"),
              3u)
        << logs.text();

    ASSERT_TRUE(db::toggle_agent_workflow(*store_, "A", "daily"));
    // Queued only now, because the refused calls never get as far as the model.
    provider_->push(Script::text({"done"}));
    auto on = manager_->run_scheduled_binding("A", "daily");
    ASSERT_TRUE(on) << on.error().message();
    EXPECT_EQ(ended(*on).status, "completed");
}

// What a scheduled run says lands in a chat the agent's chat list shows,
// under a readable title, so a schedule that fired is seen by the user.
TEST_F(BindingManagerTest, AScheduledRunTellsTheAgentsListedChat) {
    make_manager();
    ASSERT_TRUE(save_binding(*store_, "A", "daily", binding()));
    provider_->push(Script::text({"done"}));
    auto on = manager_->run_scheduled_binding("A", "daily");
    ASSERT_TRUE(on) << on.error().message();
    EXPECT_EQ(ended(*on).status, "completed");
    auto listed = db::list_chats_by_session_prefix(*store_, "agent:A:");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    // The chat is the agent's own web chat, under the prefix the list is queried with, and not one
    // made for this run.
    EXPECT_EQ((*listed)[0].chat.id, "agent:A:web");
    EXPECT_EQ((*listed)[0].chat.title, "Automations");
    auto said = db::get_chat_messages(*store_, "agent:A:web");
    ASSERT_TRUE(said);
    // Two messages are expected from one run; the first is the start notice, which names the
    // binding and its trigger.
    ASSERT_EQ(said->size(), 2u);
    EXPECT_EQ((*said)[0].content, "**Automation started** \u2014 daily (schedule)");
}

TEST_F(BindingManagerTest, ScheduleFailureDebounceAgainstManual) {
    make_manager();
    ASSERT_TRUE(save_binding(*store_, "A", "b", binding()));
    // Starts the binding and waits for its end, so the notices can be counted right after each
    // call.
    auto run = [&](const std::string& trigger) {
        auto id = manager_->run("agent:A:b", json::object(), trigger);
        EXPECT_TRUE(id) << id.error().message();
        return ended(id.value_or("")).status;
    };
    // With no provider left, each run fails, and no scripted reply is used up.
    providers_->replace({});
    EXPECT_EQ(run("schedule"), "failed");
    EXPECT_EQ(failure_notices(), 0);
    // The first scheduled failure was silent; this second one in a row gives the one notice.
    EXPECT_EQ(run("schedule"), "failed");
    EXPECT_EQ(failure_notices(), 1);
    // A failure started by hand gives a notice at once, taking the total from 1 to 2.
    EXPECT_EQ(run("manual"), "failed");
    EXPECT_EQ(failure_notices(), 2);
    // The third scheduled failure in a row stays silent, as the owner has already been told about
    // this streak.
    EXPECT_EQ(run("schedule"), "failed");
    EXPECT_EQ(failure_notices(), 2);
    EXPECT_EQ(run("manual"), "failed");
    EXPECT_EQ(failure_notices(), 3);

    providers_->replace({provider_});
    provider_->push(Script::text({"done"}));
    // The completed run ends the streak, so counting starts afresh: the next scheduled failure is
    // silent at 3 notices, and the one after it brings the total to 4.
    EXPECT_EQ(run("schedule"), "completed");
    providers_->replace({});
    EXPECT_EQ(run("schedule"), "failed");
    EXPECT_EQ(failure_notices(), 3);
    EXPECT_EQ(run("schedule"), "failed");
    EXPECT_EQ(failure_notices(), 4);
}

// With two permits a third run of the binding waits for one of the first
// two to end; a run of no binding does not wait, and a waiting run can be
// cancelled without having run.
TEST_F(BindingManagerTest, ABindingsRunsBeyondItsPermitsWaitForATurn) {
    make_manager(2);
    // Five runs are started but four replies are enough, because the third run is cancelled before
    // it asks the model.
    for (int i = 0; i < 4; ++i) provider_->push(held_open());
    // The detail ties a run to its binding: "b" and "b:mail" share the permits of b, and nullopt
    // belongs to no binding.
    auto start = [&](std::optional<std::string> detail) {
        auto id = manager_->run_inline(InlineRun{inline_definition(), json::object(), "event", std::move(detail), "A", {}});
        EXPECT_TRUE(id) << id.error().message();
        return id.value_or("");
    };
    const std::string first = start("b");
    const std::string second = start("b:mail");
    // Two model calls mean that both permits are taken, so the runs started next are sure to find
    // none free.
    ASSERT_TRUE(orvo::test::eventually([&] { return provider_->calls() == 2; }, 30s));
    const std::string third = start("b");
    const std::string fourth = start("b");
    const std::string free_run = start(std::nullopt);
    // The third call belongs to the run without a binding, which passes the two that wait.
    ASSERT_TRUE(orvo::test::eventually([&] { return provider_->calls() == 3; }, 30s));
    // A waiting run already has its row with status "running"; the status does not show that it is
    // still in the queue.
    EXPECT_EQ(run_row(third)->status, "running");

    // The waiting third run is cancelled before a permit is given back, so the permit freed by the
    // first run can go only to the fourth.
    ASSERT_TRUE(manager_->cancel_run(third));
    EXPECT_EQ(ended(third).status, "cancelled");
    ASSERT_TRUE(manager_->cancel_run(first));
    EXPECT_EQ(ended(first).status, "cancelled");
    // The fourth model call shows that the fourth run got its turn once the first had ended.
    ASSERT_TRUE(orvo::test::eventually([&] { return provider_->calls() == 4; }, 30s));
    EXPECT_EQ(run_row(fourth)->status, "running");
    (void)second;
    (void)free_run;
}

TEST(BindingPermitsTest, AWaiterGetsThePermitGivenBackOrItsCancel) {
    // One permit per binding, so a single holder is enough to make the next one wait.
    BindingPermitTable table(1);
    auto permits = table.of("A", "b");
    // The same agent and binding must give the same object, or two runs would count against
    // separate limits; another binding has its own.
    EXPECT_EQ(table.of("A", "b"), permits);
    EXPECT_NE(table.of("A", "c"), permits);

    auto held = permits->acquire(core::CancellationToken());
    ASSERT_TRUE(held);
    std::optional<BindingPermits::Permit> got;
    std::thread waiter([&] { got = permits->acquire(core::CancellationToken()); });
    // The permit is given back only once the thread is really waiting. Otherwise it might find a
    // free permit, and the handover would not be exercised.
    ASSERT_TRUE(orvo::test::eventually([&] { return permits->waiting() == 1; }, 30s));
    // Destroying the permit gives it back, which wakes the waiter.
    held.reset();
    // got is written by the other thread, so it may be read only after the join.
    waiter.join();
    EXPECT_TRUE(got);
    // The returned permit went to the waiter, which still holds it, so none is free.
    EXPECT_EQ(permits->available(), 0u);

    core::CancellationToken cancel;
    std::optional<BindingPermits::Permit> none;
    // This waiter cannot get a permit while got holds the only one, so nothing but its cancel can
    // end the wait.
    std::thread cancelled([&] { none = permits->acquire(cancel); });
    ASSERT_TRUE(orvo::test::eventually([&] { return permits->waiting() == 1; }, 30s));
    cancel.cancel();
    cancelled.join();
    EXPECT_FALSE(none);
    got.reset();
    // The count is back at 1: the cancelled waiter neither kept a permit nor added one.
    EXPECT_EQ(permits->available(), 1u);
}

// Saving, replacing or switching a binding through the manager restarts
// the agent's worker; a refused save does not.
TEST_F(BindingManagerTest, ABindingChangeRestartsTheAgentsWorker) {
    make_manager();
    std::vector<std::string> restarted;
    // The callback records the agent id of each restart, so both the number of restarts and their
    // target can be checked.
    ASSERT_TRUE(manager_->set_workers(std::make_shared<int>(0), [&](const std::string& id) { restarted.push_back(id); }));
    auto name = manager_->save_binding("A", "Morning News", binding());
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_EQ(*name, "morning-news");
    EXPECT_EQ(restarted, std::vector<std::string>{"A"});
    // Two refusals, an activity with an empty id and an unknown agent, must leave the count at the
    // one restart so far.
    EXPECT_FALSE(manager_->save_binding("A", "Broken", json{{"activities", json::array({{{"id", ""}}})}}));
    EXPECT_FALSE(manager_->save_binding("nobody", "x", binding()));
    EXPECT_EQ(restarted.size(), 1u);
    // Replacing and toggling each restart the worker once more, which makes three restarts for
    // three successful changes.
    ASSERT_TRUE(manager_->apply_binding_definition("A", "morning-news", binding({{"topic", "x"}})));
    ASSERT_TRUE(manager_->toggle("agent:A:morning-news"));
    EXPECT_EQ(restarted, (std::vector<std::string>{"A", "A", "A"}));
}

// Over the real worker table: an agent loaded for work reads its new
// binding at once; an agent that is not gets no worker.
TEST_F(BindingManagerTest, OnlyAnActiveAgentsWorkerIsRestarted) {
    make_manager();
    // B exists in the database but is not put among the active agents below, so it must not get a
    // worker.
    ASSERT_TRUE(db::create_agent(*store_, "B", std::nullopt, "Idle", "", "", "{}", std::nullopt, std::nullopt));
    ASSERT_TRUE(save_binding(*store_, "A", "b", binding()));
    // The manager and the set of active agents go into the state first, because the workers are
    // started from it.
    state_.workflows() = manager_;
    state_.agents().active = std::make_shared<agent::ActiveAgents>();
    {
        // The block releases the write guard on the agents before the workers are started.
        auto agents = state_.agents().active->agents.write();
        agents->emplace("A", agent::ActiveAgent{.id = "A", .name = "Desk"});
    }
    auto workers = state_.start_agent_workers();
    ASSERT_TRUE(workers);
    EXPECT_EQ(workers->binding_count("A"), 1u);

    ASSERT_TRUE(manager_->save_binding("A", "second", binding()));
    // No polling is needed: the restarted worker already has both bindings when save_binding
    // returns.
    EXPECT_EQ(workers->binding_count("A"), 2u);
    // The save itself succeeds for an inactive agent; only the worker is left out.
    ASSERT_TRUE(manager_->save_binding("B", "b", binding()));
    EXPECT_FALSE(workers->has_worker("B"));
    // Asked for directly, the restart still makes no worker for B, so the check for an active
    // agent does not depend on the save.
    state_.restart_agent_worker_if_active("B");
    EXPECT_FALSE(workers->has_worker("B"));
    // The workers are stopped while the manager and the store they use still exist.
    state_.stop_agent_workers();
}

}  // namespace
}  // namespace orvo::server::test
