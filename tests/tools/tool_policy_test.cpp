// The start-up tool policy: which origins may not reach which tool keys.
#include <gtest/gtest.h>

#include "tools/tool_policy.h"

namespace orvo::tools {
namespace {

TEST(ToolPolicy, DefaultDeniesShellToOutsideOriginsOnly) {
    const ToolPolicy p = default_tool_policy();
    EXPECT_EQ(p.safe_commands.size(), 26u);
    EXPECT_TRUE(p.safe_commands.contains("git status"));
    EXPECT_TRUE(p.safe_commands.contains("python --version"));
    EXPECT_TRUE(p.safe_commands_enabled);
    EXPECT_TRUE(p.origin_checks_enabled);
    struct Case {
        const char* tool;
        std::optional<std::string_view> resource;
        bool outside_denied;
    };
    // Just the exact pair os:shell is denied. The tool "os" without a resource, a tool that is
    // itself called "shell", and the resource "shell" under "web" all pass.
    const Case cases[] = {
        {"os", "shell", true}, {"os", "file", false}, {"os", std::nullopt, false},
        {"shell", std::nullopt, false}, {"web", "shell", false},
    };
    for (Origin o : {Origin::User, Origin::Comm, Origin::App, Origin::Skill, Origin::System, Origin::Mcp,
                     Origin::Workflow}) {
        // The agent's registry and profile are closed to a narrower group than the shell: Skill
        // and Mcp origins may reach them, while memory stays open to all seven origins.
        const bool channel_or_app = o == Origin::Comm || o == Origin::App;
        for (const char* r : {"registry", "profile"})
            EXPECT_EQ(tool_denied_for_origin(p, o, "agent", r), channel_or_app) << origin_name(o) << " agent:" << r;
        EXPECT_FALSE(tool_denied_for_origin(p, o, "agent", "memory")) << origin_name(o);
    }
    for (Origin o : {Origin::User, Origin::Comm, Origin::App, Origin::Skill, Origin::System, Origin::Mcp,
                     Origin::Workflow}) {
        // For the shell, Skill and Mcp count as outside too; User, System and Workflow do not.
        const bool outside = o == Origin::Comm || o == Origin::App || o == Origin::Skill || o == Origin::Mcp;
        for (const auto& c : cases) {
            EXPECT_EQ(tool_denied_for_origin(p, o, c.tool, c.resource), outside && c.outside_denied)
                << origin_name(o) << " " << c.tool << ":" << c.resource.value_or("-");
        }
    }
}

TEST(ToolPolicy, ABareToolNameDeniesEveryResource) {
    ToolPolicy p;
    // A key without a resource part covers the tool with or without a resource, but for this
    // origin alone.
    p.origin_denied[Origin::Comm] = {"vm"};
    EXPECT_TRUE(tool_denied_for_origin(p, Origin::Comm, "vm", std::nullopt));
    EXPECT_TRUE(tool_denied_for_origin(p, Origin::Comm, "vm", "x"));
    EXPECT_FALSE(tool_denied_for_origin(p, Origin::User, "vm", "x"));
    // The registry's check over the policy, and its switch.
    auto shared = std::make_shared<ToolPolicy>(p);
    auto check = make_origin_policy(shared);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->is_origin_denied(Origin::Comm, "vm", std::nullopt));
    // The check holds the shared policy and reads it on each call, so flipping the switch takes
    // effect without building a new check.
    shared->origin_checks_enabled = false;
    EXPECT_FALSE(check->is_origin_denied(Origin::Comm, "vm", std::nullopt));
    // No policy yields no check object, not one that denies.
    EXPECT_EQ(make_origin_policy(nullptr), nullptr);
}

}  // namespace
}  // namespace orvo::tools
