/*
 * Registers no route: both arguments are ignored and `api` stays unchanged.
 */
#include "server/chat_handlers.h"

#include "server/app_state.h"

namespace orvo::server {

void register_chat_handlers(const AppState& state, ApiHandlers& api) {
    (void)state;
    (void)api;
}

}  // namespace orvo::server
