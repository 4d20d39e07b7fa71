#pragma once
// The rules the run loop reads from the tool a call reaches (the file a call
// reads, the shell command it runs, the key a documentation result is
// cached under, its approvals and what its result means), and the
// signature under which calls that make no progress are counted.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ai/provider.h"
#include "tools/call_rules.h"

namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::agent {

// The rules of the tool a call of `name` reaches (the exact name, or an MCP
// proxy under its flat name); no rules without a registry or such a tool.
// The handle keeps the tool alive.
std::shared_ptr<const tools::CallRules> call_rules_of(const tools::ToolRegistry* registry, std::string_view name);
// The same for a call as stored history or a finished batch names it: a
// tool's former name also reaches that tool's rules.
std::shared_ptr<const tools::CallRules> stored_call_rules_of(const tools::ToolRegistry* registry,
                                                             std::string_view name);

// Counts the call under "{name}:{action}" when it repeated an earlier
// result, or when it failed and was not a file read (`reads_file`: those
// are tracked by path).
void count_unproductive_call(std::unordered_map<std::string, std::uint32_t>& counts, const ai::ToolCall& call,
                             bool failed, bool repeated, bool reads_file);

}  // namespace orvo::agent
