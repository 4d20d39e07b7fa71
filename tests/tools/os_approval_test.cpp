// Which os calls ask the owner before they run: the desktop resources this
// build serves, where the classifiers say a call needs approval.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/os/os_call_rules.h"
#include "tools/tool_context.h"

namespace orvo::tools::os {
namespace {

using nlohmann::json;

TEST(OsApproval, DesktopCallsAskPerResourceAndAction) {
    const ToolContext ctx = new_tool_context();
    struct Case {
        json input;
        std::string operation;  // "": no approval asked
    };
    const Case cases[] = {
        {{{"resource", "keychain"}, {"action", "get"}, {"service", "s"}, {"account", "a"}}, "os.keychain.get"},
        {{{"action", "quit_all"}}, "os.app.quit_all"},
        {{{"resource", "settings"}, {"action", "sleep"}}, "os.settings.sleep"},
        {{{"action", "play"}}, "os.music.play"},
        {{{"resource", "search"}, {"action", "search"}, {"query", "x"}}, ""},
        {{{"resource", "file"}, {"action", "read"}, {"path", "/a"}}, ""},
        {{{"resource", "shell"}, {"action", "exec"}, {"command", "ls"}}, ""},
        // Not served yet: it answers "not available" without acting.
        {{{"resource", "mail"}, {"action", "send"}}, ""},
        {{{"resource", "window"}, {"action", "list"}}, ""},
        // No such action: the resource answers so without acting.
        {{{"resource", "app"}}, ""},
        {{{"resource", "music"}, {"action", "search"}}, ""},
        {{{"resource", "keychain"}, {"action", "Get"}}, ""},
    };
    for (const auto& c : cases) {
        const ApprovalRule rule = os_call_rules().approval(ctx, c.input);
        EXPECT_EQ(rule.operation ? rule.operation->operation : "", c.operation) << c.input.dump();
        if (!rule.operation) continue;
        EXPECT_TRUE(rule.operation->full_access_passes);
        EXPECT_FALSE(rule.operation->policy_default);
        EXPECT_EQ(rule.operation->gate, "os");
        EXPECT_TRUE(rule.capability);
    }
    const auto rule = os_call_rules().approval(ctx, {{"action", "quit_all"}});
    EXPECT_EQ(rule.operation->nobody,
              "The os action 'app quit_all' acts on this computer and needs the user's approval; no one is available "
              "to approve it in this run. It was not performed. Report this and stop.");
}

}  // namespace
}  // namespace orvo::tools::os
