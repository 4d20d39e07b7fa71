#pragma once
// The integration routes: the saved MCP servers (list, add or import, read,
// change, remove), connecting and testing one, and the tool listings. The
// work is the MCP integration service's (mcp/integrations.h).
#include "server/integrations/integration_routes.h"

namespace orvo::server {

void register_integration_handlers(const IntegrationRoutes& parts, ApiHandlers& api);

}  // namespace orvo::server
