#pragma once
// GET /agents/{id}/surfaces: the messages that rebuild every live surface
// of one agent, for a client that connects later or reloads.
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::server::a2ui {

class A2uiSurfaceManager;

// Without a manager the route stays unregistered (501).
void register_a2ui_handlers(std::shared_ptr<const A2uiSurfaceManager> surfaces, ApiHandlers& api);

}  // namespace orvo::server::a2ui
