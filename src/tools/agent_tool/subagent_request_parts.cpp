#include "tools/agent_tool/subagent_request_parts.h"

#include <nlohmann/json.hpp>

namespace orvo::tools {

SubagentInheritance inheritance(const ToolContext& ctx) {
    SubagentInheritance in;
    in.origin = ctx.origin;
    in.unattended = ctx.unattended;
    in.agent_id = ctx.agent_id.value_or(ctx.entity_id);
    in.allowed_paths = ctx.allowed_paths;
    in.permissions = ctx.permissions;
    in.resource_grants = ctx.resource_grants;
    in.operation_policy = ctx.operation_policies;
    in.working_folder = ctx.working_folder;
    return in;
}

std::uint64_t max_iterations(const nlohmann::json& input) {
    auto it = input.find("max_iterations");
    if (it == input.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

}  // namespace orvo::tools
