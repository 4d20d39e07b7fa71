#pragma once
// The integration routes: the saved MCP servers (list, add or import, read,
// change, remove), connecting and testing one, and the tool listings. The
// work is the MCP integration service's (mcp/integrations.h).
#include "server/http/api_routes.h"

namespace orvo::server {

struct AppState;

void register_integration_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
