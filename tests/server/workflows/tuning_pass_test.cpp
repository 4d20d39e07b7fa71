// The review of agents' failing bindings, in process over a real migrated
// database and the scripted model: a staged proposal waits for the owner,
// an automatic one is applied (and the worker restarted), neither agent is
// reviewed again within seven days, and an automatic edit may not widen
// what a binding does. Then the lesson review of one failed run.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "agent/run_request.h"
#include "db/agent_queries.h"
#include "db/entity_config_queries.h"
#include "db/task_queries.h"
#include "db/workflow_run_queries.h"
#include "handler_store_fixture.h"
#include "server/runs/event_hub.h"
#include "server/workflows/binding_definitions.h"
#include "server/workflows/lesson_review.h"
#include "server/workflows/lesson_verdict.h"
#include "server/workflows/workflow_manager.h"
#include "support/eventually.h"
#include "support/fake_provider.h"
#include "tools/registry.h"
#include "tools/tool.h"
#include "tools/tool_context.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;
using agent::test::Script;
using namespace std::chrono_literals;

json activity(json extra = json::object()) {
    json a = {{"id", "s"}, {"intent", "send the digest"}, {"mcps", {"mail"}}, {"cmds", {"ls"}}};
    // Replaces whole members and does not join lists: extra {"cmds":["ls","rm"]} takes the place
    // of ["ls"], and an empty mcps list removes "mail".
    a.update(extra);
    return a;
}

// The defaults are also what add_agent stores, so a test changes one argument to get a proposal
// that differs from the stored binding in just that part.
json binding(json trigger = {{"type", "manual"}}, json act = activity()) {
    return {{"trigger", std::move(trigger)}, {"activities", json::array({std::move(act)})}};
}

// Wraps the answer in a json fence, so the pass has to strip it before it can parse. The name need
// not be one the agent owns.
std::string proposal_text(const std::string& name, const json& workflow) {
    return "```json\n" + json{{"proposal", {{"binding", name}, {"reason", "clearer steps"}, {"workflow", workflow}}}}.dump() +
           "\n```";
}

class TuningPassTest : public HandlerStoreTest {
protected:
    void SetUp() override {
        HandlerStoreTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so it has to be
        // checked here before store_ is used.
        if (HasFatalFailure()) return;
        hub_ = std::make_shared<EventHub>();
        // Subscribes before the manager exists, so that none of its events are missed.
        rx_ = std::make_unique<HubReceiver>(hub_->subscribe());
        provider_ = std::make_shared<agent::test::ScriptedProvider>();
        manager_ = WorkflowManager::create({.store = store_,
                                            .hub = hub_,
                                            .providers = std::make_shared<agent::ProviderList>(
                                                std::vector<ai::ProviderHandle>{provider_}),
                                            .tools = nullptr,
                                            .event_bus = std::nullopt,
                                            .skills = nullptr,
                                            .data_dir = home_});
        // Records the agent ids instead of restarting anything. The lock is there because the
        // callback may come from a thread other than the test's.
        ASSERT_TRUE(manager_->set_workers(std::make_shared<int>(0), [this](const std::string& id) {
            std::lock_guard lk(mu_);
            restarted_.push_back(id);
        }));
    }

    // An agent with binding "b", the learning mode and `failures` failed runs of it.
    void add_agent(const std::string& id, const std::string& name, const std::string& mode, int failures,
                   const json& b = binding()) {
        ASSERT_TRUE(db::create_agent(*store_, id, std::nullopt, name, "", "", "{}", std::nullopt, std::nullopt));
        ASSERT_TRUE(save_binding(*store_, id, "b", b));
        ASSERT_TRUE(db::update_entity_config(*store_, "agent", id, json{{"learningMode", mode}}));
        for (int i = 0; i < failures; ++i) {
            // Run ids carry the agent and a counter, as in "A-run-0", so agents seeded in one
            // database don't collide.
            const std::string run = id + "-run-" + std::to_string(i);
            ASSERT_TRUE(db::create_workflow_run(*store_, run, "agent:" + id, "schedule", std::string("b"), "{}",
                                                "agent:" + id + ":workflow:" + run));
            // The error text and the activity "s" come back in the model's evidence as "- [s] mail
            // server said no".
            ASSERT_TRUE(db::complete_workflow_run(*store_, run, "failed", 0, "mail server said no", "s", std::nullopt));
        }
    }
    std::vector<db::PendingWrite> writes_of(const std::string& agent_id) {
        std::vector<db::PendingWrite> out;
        auto conn = db::get_conn(*store_);
        EXPECT_TRUE(conn);
        // Collects the ids first and then loads each write through the query the program offers.
        // Writes created in the same second have no fixed order among themselves.
        auto ids = (*conn)->query_all("SELECT id FROM pending_writes WHERE agent_id = ?1 ORDER BY created_at",
                                      {agent_id}, [](const db::Row& r) { return r.get_string(0); });
        EXPECT_TRUE(ids);
        for (const auto& wid : ids.value_or(std::vector<std::string>{})) {
            auto w = db::get_pending_write(*store_, wid);
            if (w && *w) out.push_back(**w);
        }
        return out;
    }
    // Takes events off the receiver until 20 ms pass without one. Other event types are dropped on
    // the way, and a second call returns only what was sent since the first.
    std::vector<json> notifications_sent() {
        std::vector<json> out;
        while (true) {
            auto item = rx_->recv_for(20ms);
            auto* e = std::get_if<HubEventPtr>(&item);
            if (!e) break;
            if ((*e)->type == "notification_created") out.push_back(*(*e)->data);
        }
        return out;
    }

    std::shared_ptr<EventHub> hub_;
    std::unique_ptr<HubReceiver> rx_;
    std::shared_ptr<agent::test::ScriptedProvider> provider_;
    std::shared_ptr<WorkflowManager> manager_;
    // Guards restarted_; tests hold it when they read the list too.
    std::mutex mu_;
    std::vector<std::string> restarted_;
};

TEST_F(TuningPassTest, TuningStagedAndAutoNotAgainWithin7Days) {
    // Only A and C are to be reviewed. Two failed runs are enough, D's single one is not;
    // "assistant" is left out despite its mode and failures, and E because its mode is empty. The
    // capital in "Staged" makes no difference.
    add_agent("A", "Desk", "Staged", 2);
    add_agent("C", "Clerk", "auto", 3);
    add_agent("D", "Once", "staged", 1);
    add_agent("assistant", "Assistant", "auto", 2);
    add_agent("E", "Plain", "", 4);
    const std::string before = binding_definition_text(*store_, "A", "b");
    const json tuned = binding({{"type", "manual"}}, activity({{"steps", {"open the mail tool", "send"}}}));
    // Both reviewed agents own a binding "b": one answer fits either.
    provider_->push(Script::text({proposal_text("b", tuned)}));
    provider_->push(Script::text({proposal_text("b", tuned)}));

    manager_->run_tuning_pass();

    ASSERT_EQ(provider_->calls(), 2u);
    const auto request = provider_->requests()[0];
    // Pins the length of the system text, so an edit that changes its length needs this number
    // changed as well.
    EXPECT_EQ(request.system.size(), 930u);
    EXPECT_EQ(request.max_tokens, 1500);
    ASSERT_EQ(request.messages.size(), 1u);
    const std::string& evidence = request.messages[0].content;
    EXPECT_TRUE(evidence.starts_with("Agent: ")) << evidence;
    // Which agent is asked first is left open. Two error lines in a row fit both A with two
    // failures and C with three.
    EXPECT_NE(evidence.find(" failed\n\nRecent errors:\n- [s] mail server said no\n- [s] mail server said no"),
              std::string::npos)
        << evidence;
    EXPECT_NE(evidence.find("\n\nOutcome history:\n- none\n\nCurrent workflow bindings:\n{\n  \"b\": {"),
              std::string::npos)
        << evidence;

    auto staged = writes_of("A");
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged[0].kind, "workflow");
    EXPECT_EQ(staged[0].action, "update");
    EXPECT_EQ(staged[0].target, "b");
    EXPECT_EQ(staged[0].status, "pending");
    EXPECT_EQ(staged[0].gist, "Tune workflow 'b': clearer steps");
    // Both sides are in canonical form, so the comparison does not hang on the order of keys in
    // the model's answer.
    EXPECT_EQ(staged[0].content, canonical_json(tuned));
    // Despite its name, target_hash holds the whole text of the binding as it was when the
    // proposal was made.
    EXPECT_EQ(staged[0].target_hash, before);
    EXPECT_EQ(binding_definition_text(*store_, "A", "b"), before);

    auto applied = writes_of("C");
    // An automatic edit leaves a write as well, already approved, and the stored binding is the
    // tuned one.
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].status, "approved");
    EXPECT_EQ(binding_definition_text(*store_, "C", "b"), canonical_json(tuned));
    {
        std::lock_guard lk(mu_);
        // A is missing because its proposal only waits: its binding did not change, so there is
        // nothing to restart for.
        EXPECT_EQ(restarted_, std::vector<std::string>{"C"});
    }
    EXPECT_TRUE(writes_of("D").empty());
    EXPECT_TRUE(writes_of("assistant").empty());

    auto sent = notifications_sent();
    ASSERT_EQ(sent.size(), 2u);
    // Keyed by agent, since the order of the two notifications is not fixed here.
    std::map<std::string, json> by_agent;
    for (auto& n : sent) by_agent[n["agentId"].get<std::string>()] = n;
    EXPECT_EQ(by_agent["A"]["id"], "learn:" + staged[0].id);
    EXPECT_EQ(by_agent["A"]["type"], "approval");
    EXPECT_EQ(by_agent["A"]["title"], "Desk proposes a workflow change");
    EXPECT_EQ(by_agent["A"]["body"], "Tune workflow 'b': clearer steps");
    EXPECT_EQ(by_agent["A"]["readAt"], nullptr);
    EXPECT_TRUE(by_agent["A"].contains("createdAt"));
    EXPECT_EQ(by_agent["C"]["id"], "learn:" + applied[0].id);
    EXPECT_EQ(by_agent["C"]["type"], "info");
    EXPECT_EQ(by_agent["C"]["title"], "Clerk tuned its own workflow");
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE id LIKE 'learn:%'"), 2);

    // Within seven days of a proposal, whatever became of it, nobody is asked again.
    manager_->run_tuning_pass();
    EXPECT_EQ(provider_->calls(), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_writes"), 2);

    // Once A's proposal is older than that, A is reviewed again.
    {
        auto conn = db::get_conn(*store_);
        ASSERT_TRUE(conn);
        // Seven days are 7 * 86400 = 604800 seconds, so this is one second past the limit. Only
        // A's write is moved; C stays within its seven days, which is why the next pass makes one
        // call and that call is about Desk.
        ASSERT_TRUE((*conn)->execute("UPDATE pending_writes SET created_at = unixepoch() - 604801 WHERE agent_id = 'A'"));
    }
    provider_->push(Script::text({R"({"proposal": null})"}));
    manager_->run_tuning_pass();
    EXPECT_EQ(provider_->calls(), 3u);
    EXPECT_EQ(provider_->requests()[2].messages[0].content.substr(0, 11), "Agent: Desk");
}

// An automatic edit passes the binding check, keeps the trigger type and
// names no tool or command the binding lacked; else it is not applied.
TEST_F(TuningPassTest, AutoEditsThatWidenTheBindingOrFailTheCheckAreNotApplied) {
    struct Case {
        const char* what;
        std::string answer;
        std::optional<std::string> status;  // of the pending write; none: nothing recorded
    };
    // Each answer is measured against the default binding: manual trigger, tool "mail", command
    // "ls". Adding "web" to the tools gives a conflict, which is recorded but not applied, while
    // an empty tool list only narrows the binding and is approved. Answers that fail the check,
    // name no known binding or hold no proposal leave no write at all.
    const std::vector<Case> cases = {
        {"a new trigger type", proposal_text("b", binding({{"type", "schedule"}, {"cron", "0 9 * * *"}})), "conflict"},
        {"a new tool", proposal_text("b", binding({{"type", "manual"}}, activity({{"mcps", {"mail", "web"}}}))),
         "conflict"},
        {"a new command", proposal_text("b", binding({{"type", "manual"}}, activity({{"cmds", {"ls", "rm"}}}))),
         "conflict"},
        {"fewer tools", proposal_text("b", binding({{"type", "manual"}}, activity({{"mcps", json::array()}}))),
         "approved"},
        {"an activity that cannot run",
         proposal_text("b", binding({{"type", "manual"}}, json{{"id", "s"}, {"intent", ""}})), std::nullopt},
        {"an unknown binding", proposal_text("zz", binding()), std::nullopt},
        {"no proposal", R"({"proposal": null})", std::nullopt},
        {"prose", "I would change the steps.", std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Every case gets a new agent, because one with a recent proposal would not be reviewed
        // again.
        const std::string id = "T" + std::to_string(n++);
        add_agent(id, "Tuned " + id, "auto", 2);
        const std::string before = binding_definition_text(*store_, id, "b");
        provider_->push(Script::text({c.answer}));
        manager_->run_tuning_pass();
        auto writes = writes_of(id);
        if (c.status) {
            ASSERT_EQ(writes.size(), 1u) << c.what;
            EXPECT_EQ(writes[0].status, *c.status) << c.what;
        } else {
            EXPECT_TRUE(writes.empty()) << c.what;
        }
        // An empty optional also differs from "approved", so the cases that record nothing are
        // checked for an unchanged binding too.
        if (c.status != "approved") {
            EXPECT_EQ(binding_definition_text(*store_, id, "b"), before) << c.what;
        }
        // Out of later passes.
        ASSERT_TRUE(db::update_entity_config(*store_, "agent", id, json{{"learningMode", "off"}}));
    }
    // One call for each case. An agent that has no recorded write and kept its learning mode would
    // be asked again in the next pass and use up the answer meant for the next agent, hence the
    // switch to "off" above.
    EXPECT_EQ(provider_->calls(), cases.size());
    // Only the "fewer tools" case notifies; a conflict sends nothing to the owner.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notifications WHERE id LIKE 'learn:%'"), 1);
}

// The `skill` tool as the registry holds it: records each call.
class RecordingSkillTool final : public tools::Tool {
public:
    std::string_view name() const override { return "skill"; }
    std::string description() const override { return "skills"; }
    json input_schema() const override { return json{{"type", "object"}}; }
    // Keeps a copy of the context along with the input, so tests can check under which identity
    // and limits the tool was called, and reports success without writing a skill.
    tools::ToolResult execute(const tools::ToolContext& ctx, json input) const override {
        std::lock_guard lk(mu);
        calls.push_back({ctx, std::move(input)});
        return tools::ToolResult{.content = "Skill staged"};
    }
    // Both members are mutable because execute is const. Readers take the lock as well, since a
    // review may run on another thread.
    mutable std::mutex mu;
    mutable std::vector<std::pair<tools::ToolContext, json>> calls;
};

TEST(LessonReviewTest, ALessonIsSavedThroughTheSkillToolUnderAKebabCaseNameOnly) {
    const std::string content = "---\nname: wait-on-rate-limit\ndescription: d\n---\nWait a minute after a 429.";
    struct Case {
        const char* what;
        std::string answer;
        bool saved;
    };
    // A lesson is saved only if the whole answer parses, the name passes the kebab-case check and
    // content is present. A fence is accepted, but prose in front of the JSON is not, even when
    // the JSON itself is sound.
    const std::vector<Case> cases = {
        {"a fenced lesson",
         "```json\n" + json{{"lesson", {{"name", "wait-on-rate-limit"}, {"content", content}}}}.dump() + "\n```", true},
        {"a path for a name", json{{"lesson", {{"name", "../evil"}, {"content", content}}}}.dump(), false},
        {"words for a name", json{{"lesson", {{"name", "Wait On Rate Limit"}, {"content", content}}}}.dump(), false},
        {"no lesson", R"({"lesson": null})", false},
        {"a lesson without content", R"({"lesson": {"name": "x"}})", false},
        {"prose around it", "Sure: {\"lesson\": null}", false},
        {"no text", "", false},
    };
    // Both settings go through all cases, to show that the flag reaches the tool's context
    // unchanged and has no say in whether a lesson is saved.
    for (const bool staged : {true, false}) {
        for (const auto& c : cases) {
            auto provider = std::make_shared<agent::test::ScriptedProvider>();
            provider->push(Script::text({c.answer}));
            auto registry = tools::ToolRegistry::create();
            auto tool = std::make_shared<RecordingSkillTool>();
            registry->register_tool(tool);
            // Longer than the review passes on: of these 5000 characters the message below holds
            // the first 4000.
            const std::string definition(5000, 'd');
            review_failed_run(LessonReview{std::make_shared<agent::ProviderList>(std::vector<ai::ProviderHandle>{provider}),
                                           registry, "A", "digest", definition, "tool said 429", staged});
            ASSERT_EQ(provider->calls(), 1u) << c.what;
            const auto request = provider->requests()[0];
            EXPECT_EQ(request.system.size(), 957u);
            EXPECT_EQ(request.max_tokens, 700);
            EXPECT_EQ(request.messages[0].content,
                      "Workflow binding: digest\n\nDefinition:\n" + std::string(4000, 'd') +
                          "\n\nFailure:\ntool said 429");
            std::lock_guard lk(tool->mu);
            // A rejected answer still costs the one model call checked above; it just never
            // reaches the tool.
            if (!c.saved) {
                EXPECT_TRUE(tool->calls.empty()) << c.what;
                continue;
            }
            ASSERT_EQ(tool->calls.size(), 1u) << c.what;
            const auto& [ctx, input] = tool->calls[0];
            EXPECT_EQ(input, (json{{"action", "create"}, {"content", content}, {"name", "wait-on-rate-limit"}}));
            EXPECT_EQ(ctx.origin, tools::Origin::System);
            EXPECT_EQ(ctx.session_key, "agent:A:workflow-review");
            EXPECT_TRUE(ctx.session_id.starts_with("wfreview-")) << ctx.session_id;
            EXPECT_EQ(ctx.agent_id, "A");
            // The call may use the `skill` tool alone, under the system origin and a session key
            // of its own.
            EXPECT_EQ(ctx.allowed_tools, (std::set<std::string>{"skill"}));
            EXPECT_EQ(ctx.stage_learned_writes, staged);
        }
    }
}

// A binding run that fails for a staged agent is reviewed once it ended:
// the activity's one model call is refused, the review's is answered.
TEST_F(TuningPassTest, AFailedBindingRunIsReviewedForALearningAgent) {
    // No seeded failures are needed: the lesson review follows from the one run started below, not
    // from a count of earlier ones.
    add_agent("A", "Desk", "staged", 0);
    auto registry = tools::ToolRegistry::create();
    auto tool = std::make_shared<RecordingSkillTool>();
    registry->register_tool(tool);
    // A second manager is needed because the fixture's has no tool registry, and the review saves
    // its lesson through one.
    auto manager = WorkflowManager::create({.store = store_,
                                           .hub = hub_,
                                           .providers = std::make_shared<agent::ProviderList>(
                                               std::vector<ai::ProviderHandle>{provider_}),
                                           .tools = registry,
                                           .event_bus = std::nullopt,
                                           .skills = nullptr,
                                           .data_dir = home_});
    provider_->push(Script::fails(ai::ProviderError::auth("bad key")));
    provider_->push(Script::text({R"({"lesson":{"name":"check-the-port","content":"---\nname: check-the-port\n---\nx"}})"}));
    // With retry 0 and fallback "abort" the activity gives up after its first model call. A retry
    // would take the second answer, which is meant for the review.
    const std::string definition =
        json{{"version", "1"}, {"id", "b"}, {"name", "b"},
             {"activities", json::array({{{"id", "h"}, {"intent", "send it"}, {"on_error", {{"retry", 0}, {"fallback", "abort"}}}}})}}
            .dump();
    auto run_id = manager->run_inline(InlineRun{definition, json::object(), "schedule", std::string("b"), "A", {}});
    ASSERT_TRUE(run_id) << run_id.error().message();
    ASSERT_TRUE(manager->wait_runs_ended({*run_id}, 30s));
    auto row = db::get_workflow_run(*store_, *run_id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->status, "failed");
    // The review starts after the run has ended, so waiting for the run is not enough and the
    // tool's record is polled.
    ASSERT_TRUE(orvo::test::eventually([&] {
        std::lock_guard lk(tool->mu);
        return tool->calls.size() == 1;
    }, 30s));
    EXPECT_EQ(provider_->calls(), 2u);
    ASSERT_EQ(provider_->requests().size(), 2u);
    // This definition is shorter than the 4000 characters a review passes on, so it appears whole.
    EXPECT_NE(provider_->requests()[1].messages[0].content.find("\n\nDefinition:\n" + definition + "\n\nFailure:\n"),
              std::string::npos);
    std::lock_guard lk(tool->mu);
    EXPECT_TRUE(tool->calls[0].first.stage_learned_writes);
}

TEST(LessonReviewTest, WithoutAProviderNothingIsAsked) {
    auto registry = tools::ToolRegistry::create();
    auto tool = std::make_shared<RecordingSkillTool>();
    registry->register_tool(tool);
    // The tool is registered and staging is on, so the empty provider list is the only reason for
    // no call.
    review_failed_run(LessonReview{std::make_shared<agent::ProviderList>(), registry, "A", "digest", "{}", "x", true});
    EXPECT_TRUE(tool->calls.empty());
}

TEST(LessonNames, KebabCaseOnly) {
    for (const char* good : {"a", "retry-on-429", "x1-y2"}) EXPECT_TRUE(is_lesson_name(good)) << good;
    // Hyphens may only stand singly between letters or digits, and the last entry is a letter
    // outside ASCII in UTF-8.
    for (const char* bad : {"", "-a", "a-", "a--b", "A", "a_b", "a b", "../x", "a/b", "\xc3\xa9"})
        EXPECT_FALSE(is_lesson_name(bad)) << bad;
    // The length limit is inclusive: 64 characters pass and 65 do not.
    EXPECT_TRUE(is_lesson_name(std::string(64, 'a')));
    EXPECT_FALSE(is_lesson_name(std::string(65, 'a')));
}

}  // namespace
}  // namespace orvo::server::test
