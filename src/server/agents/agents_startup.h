#pragma once
// The agents at start-up: the agent loader over the data directory's two
// agent folders (after clearing what failed installs left behind), the
// `agents` table brought into line with what is on disk (content refreshed,
// new agents created, agents gone from disk switched off; rows are never
// deleted here), and the table of active agents filled with the enabled
// rows. Nothing here stops the start: every step logs and goes on.
#include <filesystem>

#include "server/app_state.h"
#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::server {

// Sets `state.agent_loader` and `state.active_agents`.
void bring_up_agents(AppState& state, const std::filesystem::path& data_dir);

// The start-up step: bring_up_agents over the context's data directory; the
// orchestrator comes with its subsystem.
types::Result<void> agents_step(StartupContext& ctx);

}  // namespace orvo::server
