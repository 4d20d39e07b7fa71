#pragma once
// The run loop's approval gates for one tool call made outside a run by a
// caller nobody can approve for (the MCP endpoint's tool calls): what a run
// would ask the owner about is refused, with the text a run's model reads.
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "agent/run_request.h"
#include "tools/tool_context.h"

namespace orvo::agent {

struct OutsideGateVerdict {
    // The refusal text; nothing when the call may run.
    std::optional<std::string> refusal;
    // The permission categories the gates granted the call.
    std::set<std::string> granted;
};

// `request` carries the caller's origin and the entity's permissions,
// operation policy and paths, as a run of that caller would; it is judged
// as unattended with nobody to ask. `services` gives the registry and the
// store the gates read; its approval tables are not used.
OutsideGateVerdict gate_outside_tool_call(const RunnerServices& services, const RunRequest& request,
                                          const std::string& name, const nlohmann::json& input);

// The context the call then runs with, as a run's tool pass would give it.
tools::ToolContext outside_tool_context(const RunRequest& request, const OutsideGateVerdict& verdict);

}  // namespace orvo::agent
