// The workflow builder's Architect conversation over the route on a real
// server and a real migrated database: the stored system prompt with the
// draft and selection, the greeting, refreshes that keep the exchange, and a
// prompt that cannot be stored failing the call.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/sessions/session_manager.h"
#include "agent/sessions/session_store.h"
#include "handler_state_fixture.h"
#include "server/agents/agents_handlers.h"
#include "server/agents/workflow_builder_chat.h"
#include "server/api_handlers.h"

namespace orvo::server::test {
namespace {

using nlohmann::json;

// The session key expected for agent "a1". The tests compare it with the sessionKey in the route's
// answer and also use it to look the session up directly, so a change in how the route builds keys
// shows up as a wrong answer and as an empty message list.
const std::string k_key = "agent:a1:help:workflow";

class WorkflowBuilderChatTest : public HandlerStateTest {
protected:
    // The base fixture runs first, because its store, state and server parts are used below. A
    // fatal assertion there returns only from the base SetUp, so the check stops this one from
    // going on with a half-made fixture. The session manager is shared with the application state,
    // which lets the tests read what the handler stored, and the agent row is in place before the
    // server starts.
    void SetUp() override {
        HandlerStateTest::SetUp();
        if (HasFatalFailure()) return;
        sessions_ = std::make_shared<agent::SessionManager>(agent::sqlite_session_store(store_));
        state_.sessions() = sessions_;
        sql("INSERT INTO agents (id, kind, name, description, agent_md, frontmatter) VALUES ('a1', 'user', 'Scout', '', '', '{}')");
        register_agents_handlers(state_.agents_routes(), parts_.api);
        serve();
    }
    json open(const json& body) { return ok_json(post("/agents/a1/workflow/chat", body.dump())); }
    // The builder session's messages as (role, content), oldest first.
    std::vector<std::pair<std::string, std::string>> messages() {
        std::vector<std::pair<std::string, std::string>> out;
        // A missing session and a failed read both give an empty list, the same as a session
        // without messages. Tests therefore assert the size before they index into the result.
        auto id = sessions_->session_id_for_key(k_key);
        if (!id) return out;
        auto rows = agent::get_session_messages(*sessions_, *id);
        if (!rows) return out;
        for (const auto& m : *rows) out.emplace_back(m.role, m.content);
        return out;
    }
    // The whole expected greeting, in which the workflow name is the one part that varies: the
    // selected workflow, or "morning-brief" when the request names none.
    static std::string greeting(const std::string& workflow) {
        return "I'm the **Architect** \u2014 your workflow builder assistant for **Scout**.\n\n"
               "I can see your current workflows and help you modify them. Try:\n"
               "- \"Add an email notification step after the review\"\n"
               "- \"Change the trigger to run every 30 minutes\"\n"
               "- \"What does the " + workflow + " workflow do?\"\n"
               "- \"How can I chain two workflows together?\"";
    }
    std::shared_ptr<agent::SessionManager> sessions_;
};

TEST_F(WorkflowBuilderChatTest, AFirstCallLeavesThePromptWithDraftAndSelectionAndTheGreeting) {
    // "b" is given before "a" on purpose: nlohmann::json keeps object keys sorted, so the prompt
    // below must show "a" first, whatever order the client sent.
    const json answer = open(json{{"workflows", {{"daily", {{"b", 1}, {"a", json::object()}}}}},
                                  {"selectedWorkflow", "daily"},
                                  {"selectedActivity", "read"}});
    EXPECT_EQ(answer, json({{"agentId", "a1"}, {"sessionKey", k_key}}));
    const auto stored = messages();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].first, "system");
    const std::string& prompt = stored[0].second;
    // The long instruction text is pinned at its head and its tail only, so wording in the middle
    // can change without touching this test.
    EXPECT_TRUE(prompt.starts_with("You are the Architect \u2014 the workflow builder assistant for the agent \"Scout\". "
                                   "You can SEE the user's current draft"));
    EXPECT_TRUE(prompt.ends_with("- If the user asks something outside workflow building, redirect them to the main chat."
                                 "\n\n## Current Workflows for \"Scout\"\n\n```json\n"
                                 "{\n  \"daily\": {\n    \"a\": {},\n    \"b\": 1\n  }\n}\n```"
                                 "\n\n## Currently Selected\nWorkflow: **daily**\n\nActivity: **read**"))
        << prompt;
    EXPECT_EQ(stored[1], std::make_pair(std::string("assistant"), greeting("daily")));
}

TEST_F(WorkflowBuilderChatTest, SelectionAndDraftDefaults) {
    // With no draft in the body the prompt shows an empty object. Since this piece must end the
    // prompt, matching it with ends_with also proves that no "Currently Selected" section follows.
    const std::string draft_piece = "\n\n## Current Workflows for \"Scout\"\n\n```json\n{}\n```";
    // An activity counts only together with a workflow, so "read" alone or beside an empty
    // workflow name selects nothing. A workflow that is not a string, such as 3, is treated as
    // absent and does not fail the call.
    const json cases[] = {
        json::object(),
        json{{"selectedActivity", "read"}},
        json{{"selectedWorkflow", ""}, {"selectedActivity", "read"}},
        json{{"selectedWorkflow", 3}, {"refresh", "true"}},
    };
    // The cases share one session, so each call meets the messages the previous one left. A size
    // of two every time shows that prompts and greetings do not pile up.
    for (const json& body : cases) {
        open(body);
        const auto stored = messages();
        ASSERT_EQ(stored.size(), 2u) << body;
        EXPECT_TRUE(stored[0].second.ends_with(draft_piece)) << body;
        EXPECT_EQ(stored[1].second, greeting("morning-brief")) << body;
    }
}

TEST_F(WorkflowBuilderChatTest, ARefreshUpdatesThePromptAndKeepsTheExchange) {
    // Without a system message a refresh starts over.
    open(json{{"refresh", true}});
    ASSERT_EQ(messages().size(), 2u);
    auto id = sessions_->session_id_for_key(k_key);
    ASSERT_TRUE(id);
    // The user's message is written straight through the session manager, so no model has to run.
    // It gives the next refresh an exchange that could be lost.
    ASSERT_TRUE(sessions_->append_message(*id, "user", "add a step", std::nullopt, std::nullopt, std::nullopt));

    EXPECT_EQ(open(json{{"refresh", true}, {"selectedWorkflow", "w"}}), json({{"agentId", "a1"}, {"sessionKey", k_key}}));
    auto stored = messages();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_TRUE(stored[0].second.ends_with("Workflow: **w**"));
    // The greeting still names "morning-brief" although this call selected "w": a refresh replaces
    // the system prompt and leaves the later messages as they were. A rebuilt greeting would name
    // "w".
    EXPECT_EQ(stored[1].second, greeting("morning-brief"));
    EXPECT_EQ(stored[2], std::make_pair(std::string("user"), std::string("add a step")));

    // An explicit false starts over: the three messages become a new prompt and greeting, and "add
    // a step" is gone.
    open(json{{"refresh", false}});
    EXPECT_EQ(messages().size(), 2u);
}

TEST_F(WorkflowBuilderChatTest, RefusalsAndAPromptThatCannotBeStored) {
    const auto missing = post("/agents/none/workflow/chat", "{}");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(body_json(missing), json({{"error", "not found"}}));
    // The unknown agent must be refused before a session is made. The pattern matches the key's
    // ending, so a row stored under any agent id would be counted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE name LIKE '%help:workflow'"), 0);
    // Integer division accepts any 4xx status, for example 400 / 100 = 4, so the test does not
    // depend on which one the body parser picks.
    EXPECT_EQ(post("/agents/a1/workflow/chat", "not json").status / 100, 4);

    // The trigger aborts inserts of the system role alone, and a greeting could still be written.
    // The empty list at the end therefore shows that a failed prompt does not leave a greeting
    // without its prompt.
    sql("CREATE TRIGGER no_system BEFORE INSERT ON chat_messages WHEN NEW.role = 'system' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const auto failed = post("/agents/a1/workflow/chat", "{}");
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_TRUE(messages().empty());
}

TEST(WorkflowBuilderDraftTest, BodyMembers) {
    // The draft may be any JSON value, here an array, and is kept as text indented by two spaces.
    // The activity "x" is dropped because no workflow is selected with it.
    const auto d = workflow_builder_draft(json{{"workflows", json::array({1})}, {"refresh", true}, {"selectedActivity", "x"}});
    EXPECT_EQ(d.workflows, "[\n  1\n]");
    EXPECT_TRUE(d.refresh);
    EXPECT_EQ(d.selected_workflow, "");
    EXPECT_EQ(d.selected_activity, "");
    // A body that is valid JSON but not an object falls back to the empty draft.
    EXPECT_EQ(workflow_builder_draft(json("text")).workflows, "{}");
}

}  // namespace
}  // namespace orvo::server::test
