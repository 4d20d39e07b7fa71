#pragma once
// Names models use that this program does not register: legacy names of
// other agent systems, flat MCP names, and the hint for names that cannot
// be served.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::tools {

struct ToolAlias {
    std::string tool;  // "os" or "web"
    // Members added to an object input that lacks them, in order.
    std::vector<std::pair<std::string, std::string>> members;

    bool operator==(const ToolAlias&) const = default;
};

// Matched on the lower-cased name ("read", "bash", "web_search", ...).
std::optional<ToolAlias> legacy_tool_alias(std::string_view name);

// "mcp__<server>__<tool>" gives "<tool>" (which keeps any further "__");
// every other name is returned unchanged.
std::string mcp_flat_name_tool(std::string_view name);

// The "INSTEAD USE" line (or the generic sentence) for a name that is no tool.
std::string unknown_tool_hint(std::string_view name);

}  // namespace orvo::tools
