/*
 * Starts the memory consolidation at start-up if there are a store and a provider list, and
 * otherwise reports success so that start-up goes on.
 */
#include "server/memory/memory_consolidation_startup.h"

#include "agent/memory/consolidation.h"
#include "agent/run_request.h"
#include "server/app_state.h"

namespace orvo::server {

types::Result<void> memory_consolidation_step(StartupContext& ctx) {
    AppState& s = ctx.state;
    if (!s.store || !s.providers) return {};
    // The embedding provider is passed as it stands, without a check, so it has to be set before
    // this step to be used.
    agent::memory::start_memory_consolidation(s.store, s.providers, s.embedding_provider);
    return {};
}

}  // namespace orvo::server
