#pragma once
// The built-in tools at start-up: every built-in tool whose factory exists,
// in the registration order, then tool_search, so that a model can find
// the deferred tools from its first run on.
#include "server/startup_context.h"
#include "tools/builtin_tools.h"
#include "types/error.h"

namespace orvo::server {

// Needs the registry of the tool-registry step (nothing happens without
// one); hands it the store for the tools that read it.
types::Result<void> builtin_tools_step(StartupContext& ctx);

// The MCP client, its bridge over the registry and the integration service;
// the `mcp` tool; the reconnect of the saved integrations, in the background.
void start_mcp_client(StartupContext& ctx);

// The same with the factories given (tests bring their own tools).
types::Result<void> register_startup_tools(StartupContext& ctx, const tools::BuiltinToolFactories& factories);

}  // namespace orvo::server
