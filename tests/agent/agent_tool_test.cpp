#include "tools/agent_tool/agent_tool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/store.h"
#include "db/task_queries.h"
#include "support/temp_dir.h"
#include "agent/run_events.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// Records what the tool asked and answers as scripted.
class FakeOrchestrator final : public SubagentOrchestrator {
public:
    std::expected<SubagentSpawnResult, std::string> spawn(SubagentSpawnRequest r) override {
        spawned.push_back(r);
        return spawn_answer;
    }
    std::expected<SubagentSpawnResult, std::string> orchestrate(SubagentSpawnRequest r) override {
        spawned.push_back(r);
        return SubagentSpawnResult{"orc-1", "planned", std::nullopt, true};
    }
    void cancel(const std::string& id) override { cancelled.push_back(id); }
    std::expected<std::string, std::string> status(const std::string& id) override {
        if (id == "live") return std::string("Task: live\nDescription: d\nStatus: running");
        return std::unexpected("Task '" + id + "' not found");
    }
    std::vector<ActiveSubagent> list() override { return active; }
    std::expected<SubagentSpawnResult, std::string> spawn_parallel(std::vector<SubagentSpawnRequest> rs,
                                                                   std::shared_ptr<agent::RunEventSender>) override {
        parallel = rs;
        return SubagentSpawnResult{"batch-1", "2 sub-agents completed (2 succeeded, 0 failed):\n\n...", std::nullopt,
                                   true};
    }
    void recover() override {}

    std::expected<SubagentSpawnResult, std::string> spawn_answer = SubagentSpawnResult{"sa-1", "the answer", {}, true};
    std::vector<SubagentSpawnRequest> spawned;
    std::vector<SubagentSpawnRequest> parallel;
    std::vector<std::string> cancelled;
    std::vector<ActiveSubagent> active;
};

struct AgentToolFixture : ::testing::Test {
    AgentToolFixture() {
        auto opened = db::open_store((dir.path() / "orvo.db").string());
        EXPECT_TRUE(opened);
        store = *opened;
        ctx.session_key = "agent:a1:web";
        ctx.session_id = "s1";
        ctx.user_id = "u1";
        ctx.model = "gpt-x";
        ctx.entity_id = "a1";
        ctx.permissions = std::map<std::string, bool>{{"shell", false}};
    }
    ToolResult call(const std::string& input) { return tool.execute(ctx, json::parse(input)); }
    void ready() { ASSERT_TRUE(slot->set(fake)); }

    orvo::test::TempDir dir;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<OrchestratorSlot> slot = std::make_shared<OrchestratorSlot>();
    std::shared_ptr<FakeOrchestrator> fake = std::make_shared<FakeOrchestrator>();
    AgentTool tool{nullptr, slot};
    ToolContext ctx;
};

TEST(AgentToolShape, NameDescriptionAndSchema) {
    AgentTool tool(nullptr, nullptr);
    EXPECT_EQ(tool.name(), "agent");
    const std::string d = tool.description();
    EXPECT_EQ(d.size(), 6127u);
    EXPECT_TRUE(d.starts_with("Agent self-management \xE2\x80\x94 memory, tasks, sub-agents"));
    EXPECT_NE(d.back(), '\n');
    const json s = tool.input_schema();
    EXPECT_EQ(s["required"], json::array({"resource", "action"}));
    EXPECT_EQ(s["properties"]["resource"]["enum"].size(), 10u);
    EXPECT_EQ(s["properties"]["tasks"]["items"]["required"], json::array({"prompt"}));
    EXPECT_EQ(s["properties"]["automations"]["description"].get<std::string>().size(), 769u);
    EXPECT_FALSE(s["properties"]["automations"]["items"]["properties"]["description"].contains("description"));
    EXPECT_EQ(s["properties"]["max_iterations"]["type"], "integer");
}

TEST(AgentToolShape, ResourceInferenceAndReadOnly) {
    struct Case {
        const char* input;
        const char* resource;
        bool read_only;
    };
    const Case cases[] = {
        {R"({"action":"store","key":"k"})", "memory", false},
        {R"({"action":"recall"})", "memory", true},
        {R"({"action":"create","subject":"s"})", "task", false},
        {R"({"action":"create","name":"n"})", "registry", false},
        {R"({"action":"create","name":"n","subject":"s"})", "task", false},
        {R"({"action":"update","automations":null})", "task", false},
        {R"({"action":"update","agent_md":"x"})", "registry", false},
        {R"({"action":"history"})", "session", true},
        {R"({"action":"list"})", "", false},
        {R"({"action":"session"})", "", false},
        {R"({"action":"status"})", "task", true},
    };
    for (const auto& c : cases) {
        const json in = json::parse(c.input);
        EXPECT_EQ(infer_resource_from_action(in["action"].get<std::string>(), in), c.resource) << c.input;
        EXPECT_EQ(agent_input_is_read_only(in), c.read_only) << c.input;
    }
    EXPECT_TRUE(agent_input_is_read_only(json::parse(R"({"resource":"session","action":"history"})")));
    EXPECT_FALSE(agent_input_is_read_only(json::parse(R"({"resource":"runs","action":"list"})")));
    EXPECT_FALSE(agent_input_is_read_only(json::parse("[1]")));
}

TEST_F(AgentToolFixture, DispatchErrors) {
    struct Case {
        const char* input;
        const char* text;
    };
    const Case cases[] = {
        {R"({"action":"list"})",
         "Resource is required. Available: memory, task, session, context, advisors, ask, research, registry"},
        {R"({"resource":"vision","action":"x"})",
         "Resource vision not available. Available: memory, task, session, context, advisors, ask, runs, research, "
         "profile, registry"},
        {R"({"resource":"Memory","action":"store"})",
         "Resource Memory not available. Available: memory, task, session, context, advisors, ask, runs, research, "
         "profile, registry"},
        {R"({"resource":"registry","action":"list"})", "Agent registry not configured"},
        {R"({"resource":"task"})", "Failed to parse input: missing field `action`"},
        {R"({"resource":"task","action":"fly"})",
         "Unknown task action: fly. Available: spawn, spawn_parallel, orchestrate, status, cancel, create, update, "
         "list, get, delete"},
        {R"({"action":"spawn"})",
         "Missing required parameter 'prompt' for spawn action.\nExample: agent(resource: \"task\", action: "
         "\"spawn\", prompt: \"Research competitor pricing\")"},
        {R"({"action":"spawn","prompt":"x"})",
         "Sub-agent orchestrator not ready. The server may still be starting up. Try again in a moment, or do the "
         "work directly instead of delegating to a sub-agent."},
        {R"({"action":"spawn_parallel","tasks":"x"})",
         "Missing required parameter 'tasks' for spawn_parallel action.\nExample: agent(resource: \"task\", action: "
         "\"spawn_parallel\", tasks: [{\"prompt\": \"task 1\"}, {\"prompt\": \"task 2\"}])"},
        {R"({"action":"spawn_parallel","tasks":[]})",
         "tasks array must not be empty. Provide at least one task with a prompt.\nExample: agent(resource: "
         "\"task\", action: \"spawn_parallel\", tasks: [{\"prompt\": \"task 1\"}, {\"prompt\": \"task 2\"}])"},
        {R"({"action":"status"})",
         "Missing required parameter 'task_id' for status action.\nExample: agent(resource: \"task\", action: "
         "\"status\", task_id: \"abc123\")"},
    };
    for (const auto& c : cases) {
        auto r = call(c.input);
        EXPECT_TRUE(r.is_error) << c.input;
        EXPECT_EQ(r.content, c.text) << c.input;
    }
}

TEST_F(AgentToolFixture, SpawnFillsTheRequestFromTheCall) {
    ready();
    auto r = call(R"({"action":"spawn","prompt":")" + std::string(79, 'a') + "\xC3\xA9" +
                  R"(","tools":["web",3],"max_iterations":-3,"wait":false})");
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.content, "Sub-agent [sa-1] completed:\n\nthe answer");
    ASSERT_EQ(fake->spawned.size(), 1u);
    const auto& q = fake->spawned[0];
    EXPECT_EQ(q.description, std::string(79, 'a'));
    EXPECT_EQ(q.agent_type, "general");
    EXPECT_EQ(q.model_override, "gpt-x");
    EXPECT_EQ(q.parent_session_key, "agent:a1:web");
    EXPECT_EQ(q.tools, std::vector<std::string>{"web"});
    EXPECT_EQ(q.max_iterations, 0u);
    EXPECT_FALSE(q.wait);
    EXPECT_EQ(q.inherit.agent_id, "a1");
    EXPECT_EQ(q.inherit.permissions, ctx.permissions);
    EXPECT_FALSE(q.inherit.full_access);

    fake->spawn_answer = SubagentSpawnResult{"sa-2", "", "Cancelled", false};
    auto failed = call(R"({"action":"spawn","prompt":"p"})");
    EXPECT_TRUE(failed.is_error);
    EXPECT_EQ(failed.content, "Sub-agent [sa-2] failed: Cancelled");
    fake->spawn_answer = std::unexpected(std::string("Sub-agent depth limit reached"));
    EXPECT_EQ(call(R"({"action":"spawn","prompt":"p"})").content, "Failed to spawn sub-agent: Sub-agent depth limit reached");
}

TEST_F(AgentToolFixture, ParallelNeedsTheRunsEventSender) {
    ready();
    auto refused = call(R"({"action":"spawn_parallel","tasks":[{"prompt":"a"}]})");
    EXPECT_TRUE(refused.is_error);
    EXPECT_TRUE(refused.content.starts_with("Stream sender not available for progress events."));
    auto [tx, rx] = agent::run_event_channel(4);
    ctx.event_tx = tx;
    auto r = call(R"({"action":"spawn_parallel","tasks":[{"prompt":"a","model_override":""},7]})");
    EXPECT_FALSE(r.is_error) << r.content;
    EXPECT_TRUE(r.content.starts_with("Parallel execution [batch-1] completed:\n\n2 sub-agents completed"));
    ASSERT_EQ(fake->parallel.size(), 2u);
    EXPECT_EQ(fake->parallel[0].model_override, "");
    EXPECT_EQ(fake->parallel[1].prompt, "");
    EXPECT_TRUE(fake->parallel[1].wait);
}

TEST_F(AgentToolFixture, StatusListAndCancel) {
    // Before start-up has filled the slot, the row alone is cancelled.
    AgentTool with_store(store, slot);
    EXPECT_EQ(with_store.execute(ctx, json::parse(R"({"action":"cancel","task_id":"t9"})")).content, "Cancelled task: t9");
    ready();
    EXPECT_EQ(call(R"({"action":"status"})").content, "No active sub-agents.");
    fake->active = {{"sa-1", "one", "running"}, {"sa-2", "two", "running"}};
    EXPECT_EQ(call(R"({"action":"status"})").content, "2 active sub-agents:\n- [sa-1] one (running)\n- [sa-2] two (running)");
    EXPECT_EQ(call(R"({"action":"status","task_id":"live"})").content, "Task: live\nDescription: d\nStatus: running");
    EXPECT_EQ(call(R"({"action":"cancel","task_id":"sa-1"})").content, "Cancelled task: sa-1");
    EXPECT_EQ(fake->cancelled, std::vector<std::string>{"sa-1"});
    auto o = call(R"({"action":"orchestrate","prompt":"big job"})");
    EXPECT_EQ(o.content, "Orchestration [orc-1] completed:\n\nplanned");
    EXPECT_EQ(fake->spawned.back().user_id, "");
    EXPECT_EQ(fake->spawned.back().parent_session_key, "agent:a1:web");
}

TEST_F(AgentToolFixture, TrackedStepsOfTheSession) {
    AgentTool with_store(store, slot);
    auto run = [&](const std::string& in) { return with_store.execute(ctx, json::parse(in)); };
    auto created = run(R"({"action":"create","subject":"Draft","description":"the draft"})");
    ASSERT_FALSE(created.is_error) << created.content;
    const std::string id = created.content.substr(5, created.content.find(' ', 5) - 5);
    EXPECT_EQ(created.content, "Task " + id + " created: Draft");
    ASSERT_FALSE(run(R"({"action":"create","subject":"Send"})").is_error);
    EXPECT_EQ(run(R"({"resource":"task","action":"update","task_id":")" + id + R"(","status":"completed","output":"ok"})")
                  .content,
              "Task " + id + " updated to completed");
    const std::string listed = run(R"({"resource":"task","action":"list"})").content;
    EXPECT_TRUE(listed.starts_with("2 tasks:\n" + id + " [completed] the draft [has output]\n")) << listed;
    EXPECT_EQ(run(R"({"resource":"task","action":"get","task_id":")" + id + R"("})").content,
              "Task " + id + ": the draft\nStatus: completed\nOutput: ok\n");
    EXPECT_EQ(run(R"({"action":"delete","task_id":")" + id + R"("})").content, "Task " + id + " deleted");
    EXPECT_EQ(db::get_task(*store, id).value()->status, "skipped");
    EXPECT_EQ(run(R"({"resource":"task","action":"get","task_id":"nope"})").content, "Task nope not found");
    // Another session has its own list.
    ctx.session_id = "s2";
    EXPECT_EQ(run(R"({"resource":"task","action":"list"})").content, "No tasks.");
    // The row behind a status when the orchestrator does not know the task.
    EXPECT_EQ(run(R"({"action":"status","task_id":")" + id + R"("})").content,
              "Task: " + id + "\nType: tracking\nStatus: skipped\nDescription: the draft");
}

}  // namespace
}  // namespace orvo::tools
