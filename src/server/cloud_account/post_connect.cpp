/*
 * Runs the agent reconciliation and then the identity sync, in that order. A reconciliation
 * failure is logged and not returned, so the caller cannot react to it. Without a store neither
 * step runs.
 */
#include "server/cloud_account/post_connect.h"

#include "comm/cloud/cloud_client.h"
#include "comm/kinn/agent_reconcile.h"
#include "comm/kinn/identity_sync.h"
#include "config/data_dir.h"
#include "core/log.h"

namespace orvo::server {

void post_connect(const PostConnectParts& parts) {
    static const core::Logger log("orvo_server::codes");
    if (!parts.store) return;
    auto client = comm::cloud_client_from_settings(*parts.store, parts.api_base_url);
    if (!client) {
        log.warn("agent reconciliation failed", {{"error", client.error().text()}});
    } else {
        comm::ReconcileInputs inputs{.store = parts.store,
                                     .bot_id = config::read_bot_id().value_or(""),
                                     .personal_kinn_id = parts.personal_kinn_id,
                                     .comm = parts.comm};
        // Calling an empty std::function throws std::bad_function_call, so the names stay at their
        // default when no function is given.
        if (parts.definition_names) inputs.definition_names = parts.definition_names();
        if (auto r = comm::reconcile_agents(**client, inputs); !r)
            log.warn("agent reconciliation failed", {{"error", r.error()}});
    }
    comm::sync_bot_identity(*parts.store, parts.api_base_url);
}

}  // namespace orvo::server
