/*
 * Accepts the state and the handler table and touches neither.
 */
#include "server/memory_handlers.h"

#include "server/app_state.h"

namespace orvo::server {

void register_memory_handlers(const AppState& state, ApiHandlers& api) {
    (void)state;
    (void)api;
}

}  // namespace orvo::server
