#pragma once
// Start-up of the agent-to-UI surfaces: the catalog registry, the manager
// over the hub and the store, its surfaces restored from the table, then the
// `a2ui` tool.
namespace orvo::server {

struct AppState;

void start_a2ui_surfaces(AppState& state);

}  // namespace orvo::server
