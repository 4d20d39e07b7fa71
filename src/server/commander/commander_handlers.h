#pragma once
// GET /commander/graph, the team and edge routes and PUT /commander/layout.
#include "server/commander/commander_graph.h"
#include "server/http/api_routes.h"

namespace orvo::server {

void register_commander_handlers(CommanderParts parts, ApiHandlers& api);

}  // namespace orvo::server
