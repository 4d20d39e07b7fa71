#include "server/api_handlers.h"

#include "server/agents/agents_handlers.h"
#include "server/app_state.h"
#include "server/chat/chat_handlers.h"
#include "server/memory/memory_handlers.h"
#include "server/providers/model_handlers.h"
#include "server/providers/provider_handlers.h"

namespace orvo::server {

void register_api_handlers(const AppState& state, ApiHandlers& api) {
    register_chat_handlers(state, api);
    register_provider_handlers(state, api);
    register_model_handlers(state, api);
    register_memory_handlers(state, api);
    register_agents_handlers(state, api);
}

}  // namespace orvo::server
