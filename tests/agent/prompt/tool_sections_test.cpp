// The MCP servers section and the on-demand tools section of the system text.
#include "agent/prompt/tool_sections.h"

#include <gtest/gtest.h>

namespace orvo::agent::prompt {
namespace {

const std::string mcp_head =
    "\n\n## Connected MCP Servers\n\nThese are tools from external MCP servers you are connected to. Call them "
    "directly by their full name (e.g., mcp__server__tool_name). They are NOT skills \xE2\x80\x94 they are live tools "
    "available right now.\n";

TEST(ToolSections, McpSection) {
    struct Case {
        std::vector<std::string> names;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{"os", "web"}, ""},
        {{"mcp__git__status", "os", "mcp__git__diff"},
         mcp_head + "\n### git (MCP)\nTools: status, diff\nCall like: mcp__git__status(input)\n"},
        {{"mcp__my_db__query"}, mcp_head + "\n### my.db (MCP)\nTools: query\nCall like: mcp__my_db__query(input)\n"},
        {{"mcp__a__b__c"}, mcp_head},
        // The example is found by containment: the shorter-named server's
        // example is a tool of the longer-named one that comes first.
        {{"mcp__gitlab__issues", "mcp__git__log"},
         mcp_head + "\n### gitlab (MCP)\nTools: issues\nCall like: mcp__gitlab__issues(input)\n" +
             "\n### git (MCP)\nTools: log\nCall like: mcp__gitlab__issues(input)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(mcp_tools_prompt_section(c.names), c.want) << testing::PrintToString(c.names);
}

TEST(ToolSections, OnDemandSection) {
    EXPECT_EQ(on_demand_tools_prompt_section({}), "");
    const std::string out = on_demand_tools_prompt_section({{"gmail", "Read and send mail"}, {"blank", ""}});
    const std::string head =
        "## Additional Tools (available on demand)\n\nCall tool_search(query) to discover and activate these tools. "
        "Query modes:\n- select:name \xE2\x80\x94 activate a specific tool by exact name\n- keywords \xE2\x80\x94 "
        "search by "
        "capability (e.g., \"gmail\", \"workflow\")\n\nYou can also just call a deferred tool directly \xE2\x80\x94 it "
        "will activate automatically.\n\nAvailable:\n";
    EXPECT_EQ(head.size(), 336u);
    EXPECT_EQ(out, head + "- **gmail**: Read and send mail\n- **blank**: \n");
}

}  // namespace
}  // namespace orvo::agent::prompt
