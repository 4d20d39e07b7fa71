// The `agent` tool's approval rule: the calls that change agents, memory or
// the cloud profile beyond the run ask first, one operation per resource and
// action; reads and in-run work do not.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/agent_tool/agent_tool.h"
#include "tools/tool_context.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

TEST(AgentToolApproval, ChangesBeyondTheRunAsk) {
    const AgentTool tool(nullptr, nullptr);
    const ToolContext ctx;
    struct Case {
        const char* input;
        std::optional<std::string> operation;
    };
    const Case cases[] = {
        {R"({"resource":"registry","action":"create","name":"x"})", "agent.registry.create"},
        {R"({"action":"create","name":"x","description":"d"})", "agent.registry.create"},
        {R"({"resource":"registry","action":"delete","name":"x"})", "agent.registry.delete"},
        {R"({"resource":"registry","action":"install","code":"AGNT-1"})", "agent.registry.install"},
        {R"({"resource":"registry","action":"update","name":"x","new_name":"y"})", "agent.registry.update"},
        {R"({"action":"update","name":"x","add_automations":[]})", "agent.registry.update"},
        {R"({"resource":"registry","action":"update","name":"x","description":"d"})", std::nullopt},
        {R"({"resource":"registry","action":"update","name":"x","toggle_automation":"a"})", "agent.registry.update"},
        {R"({"resource":"registry","action":"update","name":"x","update_automation":{"name":"a"}})", "agent.registry.update"},
        {R"({"resource":"registry","action":"reload","name":"x","apply_update":true})", "agent.registry.reload"},
        {R"({"resource":"registry","action":"reload","name":"x"})", std::nullopt},
        {R"({"resource":"memory","action":"clear","namespace":"tacit/"})", "agent.memory.clear"},
        {R"({"resource":"profile","action":"update","name":"Nova"})", "agent.profile.update"},
        {R"({"action":"open_billing"})", "agent.profile.open_billing"},
        {R"({"resource":"registry","action":"list"})", std::nullopt},
        {R"({"resource":"registry","action":"activate","name":"x"})", std::nullopt},
        {R"({"action":"store","key":"k","value":"v"})", std::nullopt},
        {R"({"resource":"task","action":"create","subject":"s"})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto rule = tool.call_rules().approval(ctx, json::parse(c.input));
        ASSERT_EQ(rule.operation.has_value(), c.operation.has_value()) << c.input;
        if (!rule.operation) continue;
        EXPECT_EQ(rule.operation->operation, *c.operation) << c.input;
        EXPECT_FALSE(rule.operation->policy_default);
        EXPECT_FALSE(rule.operation->declined.empty());
        EXPECT_FALSE(rule.operation->nobody.empty());
    }
}

TEST(AgentToolApproval, OriginPolicySeesTheResolvedResource) {
    const AgentTool tool(nullptr, nullptr);
    EXPECT_EQ(tool.call_resource(json::parse(R"({"action":"create","name":"x"})")), "registry");
    EXPECT_EQ(tool.call_resource(json::parse(R"({"action":"open_billing"})")), "profile");
    EXPECT_EQ(tool.call_resource(json::parse(R"({"action":"profile"})")), "profile");
    EXPECT_EQ(tool.call_resource(json::parse(R"({"resource":"memory","action":"store"})")), "memory");
    EXPECT_EQ(tool.call_resource(json::parse(R"({"action":"frobnicate"})")), std::nullopt);
}

}  // namespace
}  // namespace orvo::tools
