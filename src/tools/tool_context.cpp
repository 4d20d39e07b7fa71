/*
 * Builds tool contexts and turns origins and workflow ids into their text forms.
 */
#include "tools/tool_context.h"

#include <fmt/format.h>

namespace orvo::tools {

std::string_view origin_name(Origin origin) {
    switch (origin) {
        case Origin::User: return "User";
        case Origin::Comm: return "Comm";
        case Origin::App: return "App";
        case Origin::Skill: return "Skill";
        case Origin::System: return "System";
        case Origin::Mcp: return "Mcp";
        case Origin::Workflow: return "Workflow";
    }
    // Reached only by a value outside the enum, as each enumerator returns above.
    return "User";
}

bool speaks_for_others(Origin origin) { return origin == Origin::Comm || origin == Origin::App; }

ToolContext new_tool_context() { return ToolContext{}; }

ToolContext tool_context_for_origin(Origin origin) {
    ToolContext ctx;
    ctx.origin = origin;
    return ctx;
}

// For agent "a1" and workflow "w7" this gives "agent:a1:workflow:w7". An empty workflow id is not
// caught and leaves the text ending in a colon.
std::string workflow_origin_text(std::string_view agent_id, std::string_view workflow_id) {
    if (agent_id.empty()) return {};
    return fmt::format("agent:{}:workflow:{}", agent_id, workflow_id);
}

}  // namespace orvo::tools
