// Start-up builds the default tool policy before the registry, which then
// refuses the shell to runs from outside origins; the client event hub
// exists before the tools that send on it. The registry's row makes its
// empty slots, and the built-in tools are handed them with what the rows
// before made; what their row made where nothing was is kept.
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "comm/comm_plugin_manager.h"
#include "db/store.h"
#include "server/app_state.h"
#include "server/channels/channel_bridges.h"
#include "server/runs/event_hub.h"
#include "server/startup/startup_steps.h"
#include "server/startup/state_steps.h"
#include "support/migrated_db.h"
#include "support/temp_dir.h"
#include "tools/agent_tool/agent_registry.h"
#include "tools/agent_tool/code_installer.h"
#include "tools/agent_tool/run_registry_access.h"
#include "tools/agent_tool/structured_runner_slot.h"
#include "tools/agent_tool/subagent_orchestrator.h"
#include "tools/event_tool/event_tool.h"
#include "tools/install/install_services_slot.h"
#include "tools/plugin_tool/channel_replies.h"
#include "tools/registry.h"
#include "tools/tool_context.h"
#include "tools/tool_policy.h"

namespace orvo::server {
namespace {

class Echo final : public tools::Tool {
public:
    std::string_view name() const override { return "os"; }
    std::string description() const override { return "echo"; }
    nlohmann::json input_schema() const override { return {{"type", "object"}}; }
    tools::ToolResult execute(const tools::ToolContext&, nlohmann::json) const override {
        return tools::tool_result_ok("ran");
    }
};

TEST(ToolPolicyStartup, TheRegistryKeepsThePolicyOfStepSixteen) {
    StartupContext ctx;
    std::vector<StartupStep> steps;
    for (const auto& s : startup_steps()) {
        if (s.number == 16 || s.number == 19) steps.push_back(s);
    }
    ASSERT_EQ(steps.size(), 2u);
    ASSERT_TRUE(run_startup_steps(ctx, steps));
    ASSERT_TRUE(ctx.tool_policy);
    EXPECT_EQ(ctx.tool_policy->safe_commands.size(), 26u);
    ASSERT_TRUE(ctx.state->tools);
    ctx.state->tools->register_tool(std::make_shared<Echo>());
    const nlohmann::json shell = {{"resource", "shell"}, {"action", "exec"}, {"command", "ls"}};
    auto refused =
        tools::execute_tool(*ctx.state->tools, "os", shell, tools::tool_context_for_origin(tools::Origin::Comm));
    EXPECT_TRUE(refused.is_error);
    EXPECT_EQ(refused.content, "Tool 'os' is not permitted from Comm origin");
    auto ran = tools::execute_tool(*ctx.state->tools, "os", shell, tools::tool_context_for_origin(tools::Origin::User));
    EXPECT_EQ(ran.content, "ran");
}

TEST(ToolPolicyStartup, TheClientEventHubExistsBeforeTheToolsAreRegistered) {
    StartupContext ctx;
    std::vector<StartupStep> steps;
    for (const auto& s : startup_steps()) {
        if (s.number == 12) steps.push_back(s);
    }
    ASSERT_TRUE(run_startup_steps(ctx, steps));
    ASSERT_TRUE(ctx.state->runs.hub);
    const auto hub = ctx.state->runs.hub;
    for (const auto& s : startup_steps()) {
        if (s.number == 37) {
            ASSERT_TRUE(s.run(ctx));
        }
    }
    EXPECT_EQ(ctx.state->runs.hub, hub);  // the application state keeps that hub
}

// Rows 19 and 32.1 over a real database file.
class ToolRows : public ::testing::Test {
protected:
    void SetUp() override {
        test::copy_migrated_db(dir_ / "orvo.db");
        auto opened = db::open_store((dir_ / "orvo.db").string());
        ASSERT_TRUE(opened) << opened.error().to_string();
        store_ = *opened;
    }
    StartupContext context() {
        StartupContext ctx;
        ctx.data_dir = dir_.path();
        ctx.state->store = store_;
        return ctx;
    }
    const StartupStep& row_of_table(int number) {
        for (const auto& s : startup_steps())
            if (s.number == number) return s;
        throw std::out_of_range("no row " + std::to_string(number));
    }
    test::TempDir dir_;
    std::shared_ptr<db::Store> store_;
};

TEST_F(ToolRows, TheToolRegistryRowMakesTheGuardedRegistryAndItsEmptySlots) {
    auto ctx = context();
    ctx.tool_policy = std::make_shared<const tools::ToolPolicy>(tools::default_tool_policy());
    ASSERT_TRUE(row_of_table(19).run(ctx));
    ASSERT_TRUE(ctx.state->tools);
    EXPECT_TRUE(ctx.state->tools->safeguard());
    ASSERT_TRUE(ctx.handles.get<tools::OrchestratorSlot>());
    EXPECT_FALSE(ctx.handles.get<tools::OrchestratorSlot>()->get());
    ASSERT_TRUE(ctx.state->agent_registry_slot);
    EXPECT_FALSE(ctx.state->agent_registry_slot->get());
    EXPECT_TRUE(ctx.handles.get<tools::RunRegistrySlot>());
    EXPECT_TRUE(ctx.state->install_services_slot);
    EXPECT_TRUE(ctx.handles.get<tools::CodeInstallerSlot>());
}

// What the built-in tools are given is what the rows before made, and what
// their row made where nothing was (the transports' manager, the agent task
// and structured runner slots) is kept for the rows after it.
TEST_F(ToolRows, TheBuiltInToolsGetTheSlotsOfTheRowsBeforeAndTheirRowKeepsWhatItMade) {
    auto ctx = context();
    ASSERT_TRUE(row_of_table(19).run(ctx));
    std::optional<tools::BuiltinToolInputs> seen;
    tools::BuiltinToolFactories factories;
    factories["os"] = [&seen](const tools::BuiltinToolInputs& in) -> std::shared_ptr<tools::Tool> {
        seen = in;
        return nullptr;
    };
    ASSERT_TRUE(register_startup_tools(ctx, factories));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->registry, ctx.state->tools);
    EXPECT_EQ(seen->store, store_);
    EXPECT_EQ(ctx.state->tools->store(), store_);
    EXPECT_EQ(seen->orchestrator_slot.get(), ctx.handles.get<tools::OrchestratorSlot>());
    EXPECT_EQ(seen->agent_registry_slot, ctx.state->agent_registry_slot);
    EXPECT_EQ(seen->run_registry_slot.get(), ctx.handles.get<tools::RunRegistrySlot>());
    EXPECT_EQ(seen->install_services, ctx.state->install_services_slot);
    EXPECT_EQ(seen->code_installer_slot.get(), ctx.handles.get<tools::CodeInstallerSlot>());
    ASSERT_TRUE(seen->comm_plugins);
    EXPECT_EQ(seen->comm_plugins, ctx.state->tables.comm_plugins);
    ASSERT_TRUE(seen->agent_tasks);
    EXPECT_EQ(seen->agent_tasks.get(), ctx.handles.get<tools::AgentTaskRunnerSlot>());
    ASSERT_TRUE(seen->structured_runner_slot);
    EXPECT_EQ(seen->structured_runner_slot.get(), ctx.handles.get<tools::StructuredRunnerSlot>());
    EXPECT_TRUE(seen->new_conversation);
    EXPECT_TRUE(seen->memory_services);

    // The plugin tool finds a bridge listed after the tools were made.
    ASSERT_TRUE(seen->channel_bridges);
    EXPECT_FALSE(seen->channel_bridges("agent-1:mail"));
    ctx.state->channel_bridges->add(
        "agent-1:mail", [](const nlohmann::json&) { return true; }, tools::plugin::ChannelReplies::create());
    EXPECT_TRUE(seen->channel_bridges("agent-1:mail"));
}

TEST_F(ToolRows, TheBuiltInToolsRowKeepsAManagerMadeBefore) {
    auto ctx = context();
    ASSERT_TRUE(row_of_table(19).run(ctx));
    auto manager = std::make_shared<comm::CommPluginManager>();
    ctx.state->tables.comm_plugins = manager;
    ASSERT_TRUE(register_startup_tools(ctx, {}));
    EXPECT_EQ(ctx.state->tables.comm_plugins, manager);
}

}  // namespace
}  // namespace orvo::server
