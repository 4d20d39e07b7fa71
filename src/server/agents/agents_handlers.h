#pragma once
// Handlers of the agent routes (/agents...): the list, one agent, the
// switches, removal, the active agents, an agent's chats, runs, statistics,
// stylesheet, setup, input values and prompt.
#include <memory>

#include "server/agents/agents_service.h"
#include "server/agents/learned_skill_replay.h"
#include "server/http/api_routes.h"

namespace orvo::agent {
class SessionManager;
}

namespace orvo::server {

// What the agent routes work on (api_handlers.h builds it from the state).
struct AgentsRoutes {
    AgentsServiceParts service;
    std::shared_ptr<agent::SessionManager> sessions;  // an agent's chats
    SkillReplayParts skill_replay;                    // approved learned skill writes
};

void register_agents_handlers(AgentsRoutes routes, ApiHandlers& api);

}  // namespace orvo::server
