#pragma once
// Handlers of the agent routes (/agents...): the list, one agent, the
// switches, removal, the active agents, an agent's chats, runs, statistics,
// stylesheet, setup, input values and prompt.
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_agents_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
