#include "server/startup/post_connect.h"

#include "comm/agent_reconcile.h"
#include "comm/cloud_client.h"
#include "comm/identity_sync.h"
#include "config/data_dir.h"
#include "core/log.h"
#include "agent/definitions/agent_loader.h"
#include "server/app_state.h"

namespace orvo::server {

PostConnectParts post_connect_parts(const AppState& state) {
    PostConnectParts after{state.store, state.config.OrvoAI.ApiURL, state.personal_kinn_id, {}, state.comm_plugins};
    if (state.agents.loader)
        after.definition_names = [loader = std::weak_ptr(state.agents.loader)] {
            std::unordered_map<std::string, std::string> names;
            if (auto l = loader.lock())
                for (const auto& a : l->list_loaded_agents())
                    if (!a.def.id.empty()) names.emplace(a.def.id, a.def.name);
            return names;
        };
    return after;
}

std::function<void()> post_connect_sequence(const AppState& state) {
    return [after = post_connect_parts(state)] { post_connect(after); };
}

void post_connect(const PostConnectParts& parts) {
    static const core::Logger log("orvo_server::codes");
    if (!parts.store) return;
    auto client = comm::cloud_client_from_settings(*parts.store, parts.api_base_url);
    if (!client) {
        log.warn("agent reconciliation failed", {{"error", client.error()}});
    } else {
        comm::ReconcileInputs inputs{.store = parts.store,
                                     .bot_id = config::read_bot_id().value_or(""),
                                     .personal_kinn_id = parts.personal_kinn_id,
                                     .comm = parts.comm};
        if (parts.definition_names) inputs.definition_names = parts.definition_names();
        if (auto r = comm::reconcile_agents(**client, inputs); !r)
            log.warn("agent reconciliation failed", {{"error", r.error()}});
    }
    comm::sync_bot_identity(*parts.store, parts.api_base_url);
}

}  // namespace orvo::server
