/*
 * Reads and changes the single agent profile and starts the name sync. Both methods make sure the
 * row exists before they touch it, and both finish with a fresh read.
 */
#include "server/sessions/profile_service.h"

#include <thread>

#include "comm/kinn/identity_sync.h"

namespace orvo::server {

types::Result<std::optional<db::AgentProfile>> ProfileService::read() const {
    if (auto made = db::ensure_agent_profile(*store_); !made) return std::unexpected(std::move(made.error()));
    return db::get_agent_profile(*store_);
}

types::Result<std::optional<db::AgentProfile>> ProfileService::change(const db::AgentProfilePatch& patch) const {
    if (auto made = db::ensure_agent_profile(*store_); !made) return std::unexpected(std::move(made.error()));
    // The update needs the row made above; the read below then returns stored values, not the
    // patch.
    if (auto r = db::update_agent_profile(*store_, patch); !r) return std::unexpected(std::move(r.error()));
    return db::get_agent_profile(*store_);
}

void sync_bot_identity_in_background(std::shared_ptr<db::Store> store, std::string api_base_url) {
    if (!store) return;
    // The detached thread owns its store pointer and address, since the request that started it
    // may be over before it runs.
    std::thread([store = std::move(store), url = std::move(api_base_url)] { comm::sync_bot_identity(*store, url); })
        .detach();
}

}  // namespace orvo::server
