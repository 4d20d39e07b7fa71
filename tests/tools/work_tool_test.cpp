/*
 * Drives the work tool against a fake workflow backend and checks both the answers it writes and
 * the calls it makes. An input without a resource manages workflows of the session's agent; one
 * with a resource first looks the workflow up and then runs, inspects or toggles it. The agent
 * comes from the session key in the context. The fake logs most calls in order and keeps an
 * enabled flag, so within one test the order of the calls matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/tool_context.h"
#include "tools/workflows/work_tool.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

// One workflow "weekly-report" (id "w1"); records what it was asked.
class FakeOps final : public WorkflowOps {
public:
    // The interface methods are const, so the log and the state they change have to be mutable.
    mutable std::vector<std::string> calls;
    mutable json last_inputs;
    mutable bool enabled = true;
    // The last two numbers are the trigger count and the activity count, as the list output below
    // shows. They differ so that a swap would be noticed.
    WorkflowSummary wf{"w1", "weekly-report", "1.0", "Weekly", true, 1, 2};

    std::vector<WorkflowSummary> list_workflows_for_agent(const std::string& a) const override {
        calls.push_back("list:" + a);
        return {wf};
    }
    WorkflowOpResult<WorkflowSummary> create_agent_workflow(const std::string& a, const std::string& n,
                                                            const std::string&) const override {
        calls.push_back("create:" + a + ":" + n);
        return wf;
    }
    WorkflowOpResult<void> delete_agent_workflow(const std::string& a, const std::string& n) const override {
        calls.push_back("delete:" + a + ":" + n);
        // Deleting fails for any name, which lets a test see how the tool wraps a backend error.
        return std::unexpected(std::string("no workflow named " + n));
    }
    WorkflowOpResult<WorkflowSummary> install_workflow_code(const std::string&) const override { return wf; }
    WorkflowOpResult<void> uninstall_workflow(const std::string&, const std::string&) const override { return {}; }
    WorkflowOpResult<void> cancel_workflow_run(const std::string& a, const std::string& id) const override {
        calls.push_back("cancel:" + a + ":" + id);
        return {};
    }
    WorkflowOpResult<WorkflowSummary> find_workflow(const std::string& a, const std::string& q) const override {
        calls.push_back("find:" + a + ":" + q);
        // The workflow is found by name or by id; other queries give the error that the tool puts
        // behind "workflow not found: ".
        if (q == "weekly-report" || q == "w1") return wf;
        return std::unexpected("no workflow found matching " + q);
    }
    WorkflowOpResult<std::string> run_workflow(const std::string& id, const json& inputs,
                                               const std::string& trigger) const override {
        calls.push_back("run:" + id + ":" + trigger);
        last_inputs = inputs;
        return std::string("r-1");
    }
    std::vector<WorkflowRunSummary> recent_runs(const std::string& id, std::int64_t limit) const override {
        calls.push_back("runs:" + id + ":" + std::to_string(limit));
        // An empty list leads the status action to its "No runs found" answer, which is not an
        // error.
        return {};
    }
    WorkflowOpResult<bool> toggle_workflow(const std::string&) const override {
        // Flips first and returns the new state, so from the initial true the first toggle reports
        // disabled and the second enabled.
        enabled = !enabled;
        return enabled;
    }
};

TEST(WorkTool, LifecycleAndDispatchAnswers) {
    // The test keeps its own shared pointer to the fake so that it can read the log after the tool
    // has used it.
    auto ops = std::make_shared<FakeOps>();
    auto tool = make_work_tool(ops);
    ToolContext agent_ctx;
    // This key yields the agent "assistant"; the telegram key below has no agent part and stands
    // for a session outside an agent.
    agent_ctx.session_key = "agent:assistant:web";
    ToolContext bare;
    bare.session_key = "telegram:dm:1";
    struct Case {
        const ToolContext* ctx;
        json input;
        std::string text;
        bool error;
    };
    // The rows run in order on one fake, and the two toggle rows depend on that. For create, the
    // definition is checked first, then the name, then the agent: the bare session without a
    // definition hears about the definition and not about the agent. Action names are
    // case-sensitive, so "Run" is unknown. A definition given as an object and an array of eight
    // values both fail while the input is parsed.
    const std::vector<Case> cases = {
        {&agent_ctx, json::object(),
         "action is required. Use: list, create, delete, install, uninstall, cancel. Or set resource to dispatch to a "
         "workflow.",
         true},
        {&bare, {{"action", "create"}, {"name", "x"}}, "definition is required (workflow JSON)", true},
        {&agent_ctx, {{"action", "create"}, {"definition", "{}"}}, "name is required", true},
        {&bare, {{"action", "create"}, {"name", "x"}, {"definition", "{}"}},
         "workflow creation must be scoped to an agent (no agent in this session)", true},
        {&bare, {{"action", "delete"}, {"name", "x"}}, "no agent in this session", true},
        {&agent_ctx, {{"action", "delete"}}, "name is required (the workflow's name)", true},
        {&agent_ctx, {{"action", "delete"}, {"name", "gone"}}, "delete failed: no workflow named gone", true},
        {&agent_ctx, {{"action", "cancel"}}, "id is required (run ID)", true},
        {&agent_ctx, {{"action", "uninstall"}}, "id is required", true},
        {&agent_ctx, {{"action", "install"}}, "code is required (format: WORK-XXXX-XXXX)", true},
        {&agent_ctx, {{"action", "cancel"}, {"id", "r-9"}}, "Workflow run r-9 cancelled", false},
        {&agent_ctx, {{"action", "stop"}},
         "unknown action: stop. Use: list, create, install, uninstall, cancel. Or set resource to dispatch to a "
         "workflow.",
         true},
        {&agent_ctx, {{"resource", "nope"}}, "workflow not found: no workflow found matching nope", true},
        {&agent_ctx, {{"resource", "w1"}}, "action is required when resource is set. Use: run, status, runs, toggle.",
         true},
        {&agent_ctx, {{"resource", "w1"}, {"action", "Run"}},
         "unknown action Run for workflow weekly-report. Use: run, status, runs, toggle.", true},
        {&agent_ctx, {{"resource", "w1"}, {"action", "status"}}, "No runs found for workflow weekly-report", false},
        {&agent_ctx, {{"resource", "w1"}, {"action", "toggle"}}, "Workflow weekly-report is now disabled", false},
        {&agent_ctx, {{"resource", "w1"}, {"action", "toggle"}}, "Workflow weekly-report is now enabled", false},
        {&agent_ctx, {{"action", "create"}, {"definition", json::object()}}, "invalid input: ", true},
        {&agent_ctx, json::array({"", "", "", "", nullptr, "", "", "extra"}), "invalid input: ", true},
    };
    for (const auto& c : cases) {
        auto r = tool->execute(*c.ctx, c.input);
        EXPECT_TRUE(r.content.starts_with(c.text)) << c.input.dump() << "\n" << r.content;
        // An expected text ending in ": " is only a prefix, because the parser's own message
        // follows it. The other rows must match to the last character.
        if (!c.text.ends_with(": ")) {
            EXPECT_EQ(r.content, c.text);
        }
        EXPECT_EQ(r.is_error, c.error) << c.input.dump();
    }
    // Shows that the agent name was taken from the session key and handed on, once, for the one
    // valid cancel row.
    EXPECT_EQ(std::count(ops->calls.begin(), ops->calls.end(), "cancel:assistant:r-9"), 1);
}

TEST(WorkTool, RunListAndRunsWriteJson) {
    auto ops = std::make_shared<FakeOps>();
    auto tool = make_work_tool(ops);
    ToolContext ctx;
    // A key with only two parts names an agent too; the third part is not needed.
    ctx.session_key = "agent:assistant";
    // Null inputs reach the backend as an empty object. The next run shows that other values, even
    // a plain string, are passed on unchanged.
    auto run = tool->execute(ctx, {{"resource", "weekly-report"}, {"action", "run"}, {"inputs", nullptr}});
    EXPECT_EQ(json::parse(run.content),
              json({{"message", "Workflow started in background. Use status to check progress."},
                    {"runId", "r-1"},
                    {"started", true},
                    {"workflow", "weekly-report"}}));
    EXPECT_EQ(ops->last_inputs, json::object());
    tool->execute(ctx, {{"resource", "w1"}, {"action", "run"}, {"inputs", "text"}});
    EXPECT_EQ(ops->last_inputs, "text");
    auto list = tool->execute(ctx, {{"action", "list"}});
    // Compared as text, which also fixes the two-space indent and the alphabetical order of the
    // keys.
    EXPECT_EQ(list.content,
              "{\n  \"total\": 1,\n  \"workflows\": [\n    {\n      \"activityCount\": 2,\n      \"description\": "
              "\"Weekly\",\n      \"id\": \"w1\",\n      \"isEnabled\": true,\n      \"name\": \"weekly-report\",\n      "
              "\"triggerCount\": 1,\n      \"version\": \"1.0\"\n    }\n  ]\n}");
    // Input may be an array with the resource first and the action second. The empty resource
    // counts as not set, so this is the same request as the list above.
    auto positional = tool->execute(ctx, json::array({"", "list"}));
    EXPECT_EQ(positional.content, list.content);
    tool->execute(ctx, {{"resource", "w1"}, {"action", "runs"}});
    // Without a limit in the input, 10 runs are asked for, using the id of the workflow that was
    // found.
    EXPECT_EQ(ops->calls.back(), "runs:w1:10");
    // The lookup comes before the run and is made for the session's agent.
    EXPECT_EQ(ops->calls.front(), "find:assistant:weekly-report");
}

}  // namespace
}  // namespace orvo::tools
