// Start-up builds the default tool policy before the registry, which then
// refuses the shell to runs from outside origins; the client event hub
// exists before the tools that send on it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/app_state.h"
#include "server/runs/event_hub.h"
#include "server/startup/startup_steps.h"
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

}  // namespace
}  // namespace orvo::server
