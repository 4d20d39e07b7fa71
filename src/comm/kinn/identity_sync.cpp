#include "comm/kinn/identity_sync.h"

#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_client.h"
#include "core/log.h"
#include "db/profile_queries.h"

namespace orvo::comm {

void sync_bot_identity(const db::Store& store, const std::string& api_base_url) {
    static const core::Logger log("orvo_server::codes");
    auto profile = db::get_agent_profile(store);
    if (!profile || !*profile || (*profile)->name.empty()) return;
    auto client = cloud_client_from_settings(store, api_base_url);
    if (!client) return;
    const std::string& name = (*profile)->name;
    if (auto r = update_bot_identity(**client, name); r)
        log.info("synced bot identity to OrvoAI", {{"name", name}});
    else
        log.warn("failed to sync bot identity", {{"error", r.error()}});
}

}  // namespace orvo::comm
