#include "server/integrations/integrations_startup.h"

#include "mcp/token_refresher.h"
#include "server/startup_context.h"

namespace orvo::server {

types::Result<void> mcp_token_refresher_step(StartupContext& ctx) {
    if (!ctx.state.integrations || ctx.mcp_token_refresher) return {};
    ctx.mcp_token_refresher = std::make_shared<mcp::McpTokenRefresher>(ctx.state.integrations);
    ctx.mcp_token_refresher->start();
    return {};
}

void stop_mcp_token_refresher(StartupContext& ctx) {
    if (ctx.mcp_token_refresher) ctx.mcp_token_refresher->stop();
}

}  // namespace orvo::server
