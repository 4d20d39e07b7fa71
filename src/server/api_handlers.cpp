/*
 * Fills the route table area by area, giving each registration function the handles or route parts
 * it takes from the state. The state is only read, and an empty handle is passed on as it is.
 */
#include "server/api_handlers.h"

#include "secrets/credential.h"

#include "server/agents/agents_handlers.h"
#include "server/app_state.h"
#include "server/chat/chat_handlers.h"
#include "server/commander/commander_handlers.h"
#include "server/files/file_handlers.h"
#include "server/integrations/integration_handlers.h"
#include "server/memory/memory_handlers.h"
#include "server/providers/model_handlers.h"
#include "server/providers/provider_handlers.h"
#include "server/skills/skills_handlers.h"
#include "server/state_parts.h"

namespace orvo::server {

void register_api_handlers(const AppState& state, ApiHandlers& api) {
    register_chat_handlers({state.store, state.runs.sessions}, api);
    register_provider_handlers(provider_reload_parts(state), api);
    register_model_handlers(model_routes(state), api);
    register_memory_handlers({state.store, state.memory_embedder}, api);
    register_agents_handlers(agents_routes(state), api);
    register_integration_handlers(integration_routes(state), api);
    // The encryptor is handed over as a plain pointer, so it must outlive its use there.
    register_skills_handlers({state.skill_loader, state.store, &secrets::credential_encryptor()}, api);
    register_file_handlers({state.store, state.config.OrvoAI.ApiURL}, state.plugin_store, api);
    register_commander_handlers({state.store, state.agents.active}, api);
    // This handle may be empty, so it is tested before use. The subsystems' handlers are bound
    // last, after the areas above have set theirs.
    if (state.subsystem_handlers) api.set_all(*state.subsystem_handlers);
}

}  // namespace orvo::server
