#pragma once
// The two tool sections of the system text that the fixed prompt cannot
// know: the tools of the MCP servers connected now, and the deferred tools
// that tool_search can activate.
#include <string>
#include <utility>
#include <vector>

namespace orvo::agent::prompt {

// From the names of the turn's tool definitions, in order; empty when none
// is an MCP tool ("mcp__<server>__<tool>"). Begins with its own "\n\n".
std::string mcp_tools_prompt_section(const std::vector<std::string>& tool_names);

// (name, first line of the description) per deferred tool, in order; empty
// for an empty list.
std::string on_demand_tools_prompt_section(const std::vector<std::pair<std::string, std::string>>& lines);

}  // namespace orvo::agent::prompt
