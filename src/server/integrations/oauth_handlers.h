#pragma once
// The OAuth sign-in routes of MCP integrations: the authorization URL,
// re-authentication and the browser callback. The work is the OAuth flow
// service's (mcp/oauth_flow.h).
#include "server/integrations/integration_routes.h"

namespace orvo::server {

void register_integration_oauth_handlers(const IntegrationRoutes& parts, ApiHandlers& api);

}  // namespace orvo::server
