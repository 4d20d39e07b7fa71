// Runs from outside origins: what the start-up tool policy refuses them.
#include "tool_pass_support.h"
#include "tools/tool_policy.h"

namespace orvo::agent {
namespace {

using namespace test;

// Both calls go to the same tool in one pass and only the shell one is refused, so the policy
// looks at the resource and not just the tool's name. The refusal is an ordinary error result: the
// second call still runs and the model is asked again.
TEST(OriginRefusal, ACommRunCallingTheShellIsRefusedAndGoesOn) {
    PassFixture f;
    f.services.tool_registry =
        tools::ToolRegistry::create(tools::make_origin_policy(std::make_shared<tools::ToolPolicy>(
            tools::default_tool_policy())));
    auto os = f.add_tool("os");
    f.provider->push(calls({call("c1", "os", {{"resource", "shell"}, {"action", "exec"}, {"command", "ls"}}),
                            call("c2", "os", {{"resource", "file"}, {"action", "read"}, {"path", "/tmp/x"}})}));
    f.provider->push(Script::text({"Done."}));
    auto req = f.request("list the folder");
    req.origin = tools::Origin::Comm;
    const auto events = f.run(req);

    const auto results = of_kind<ToolResult>(events);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].content, "Tool 'os' is not permitted from Comm origin");
    EXPECT_TRUE(results[0].is_error);
    EXPECT_FALSE(results[1].is_error);
    // The refused call must stop before the tool's own code, which this count shows.
    EXPECT_EQ(os->runs.load(), 1);  // only the file call
    EXPECT_EQ(kinds(events).back(), "Done");
    // Stays false if no stored result carries c1, so a refusal that was only sent as an event
    // fails the test.
    bool stored_refusal = false;
    for (const auto& rows : f.tool_results()) {
        for (const auto& r : rows) {
            if (r["tool_call_id"] == "c1") stored_refusal = r["content"] == "Tool 'os' is not permitted from Comm origin";
        }
    }
    EXPECT_TRUE(stored_refusal);
}

}  // namespace
}  // namespace orvo::agent
