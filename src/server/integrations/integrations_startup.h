#pragma once
// The start-up of the MCP integrations' background work: the OAuth token
// refresher, spawned once the application state is complete (it needs the
// MCP client's integration service).
#include "types/error.h"

namespace orvo::server {

struct StartupContext;

// Starts the refresher when the MCP client was built; its first pass runs
// at once. The context keeps it (and its wake) until the run ends.
types::Result<void> mcp_token_refresher_step(StartupContext& ctx);
// At shutdown: no renewal starts after this; one under way ends first.
void stop_mcp_token_refresher(StartupContext& ctx);

}  // namespace orvo::server
