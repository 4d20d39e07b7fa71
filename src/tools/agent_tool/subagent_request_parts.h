#pragma once
// The parts of a sub-agent request that every way of starting one reads the
// same: what the calling run hands down, and the iteration limit.
#include <cstdint>

#include <nlohmann/json_fwd.hpp>

#include "tools/agent_tool/subagent_orchestrator.h"

namespace orvo::tools {

// The calling run's origin, agent, paths, grants and policies.
SubagentInheritance inheritance(const ToolContext& ctx);

// "max_iterations" when it is a whole number of at least 0; else 0 (not set).
std::uint64_t max_iterations(const nlohmann::json& input);

}  // namespace orvo::tools
