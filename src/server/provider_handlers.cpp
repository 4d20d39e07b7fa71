/*
 * Registers nothing: both arguments are ignored and the handler table stays unchanged.
 */
#include "server/provider_handlers.h"

#include "server/app_state.h"

namespace orvo::server {

void register_provider_handlers(const AppState& state, ApiHandlers& api) {
    (void)state;
    (void)api;
}

}  // namespace orvo::server
