#pragma once
// The `a2ui` tool: an agent creates, fills, navigates, lists and deletes its
// agent-to-UI surfaces through the surface backend. A call acts only on the
// surfaces of the agent whose session it runs in (an explicit agent_id or a
// surface_id of another agent is refused); a call without agent scope may
// name the agent.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tools/a2ui_tool/a2ui_backend.h"
#include "tools/tool.h"

namespace orvo::tools {

// The agent of a session key "agent:{id}" or "agent:{id}:…"; none for any
// other key or an empty id.
std::optional<std::string> a2ui_session_agent(std::string_view session_key);

std::shared_ptr<Tool> make_a2ui_tool(std::shared_ptr<A2uiSurfaceBackend> backend);

}  // namespace orvo::tools
