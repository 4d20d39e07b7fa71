#include "server/sessions/profile_service.h"

#include "core/log.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::agent");
    return l;
}

}  // namespace

types::Result<std::optional<db::AgentProfile>> ProfileService::read() const {
    if (auto made = db::ensure_agent_profile(*store_); !made) return std::unexpected(std::move(made.error()));
    return db::get_agent_profile(*store_);
}

types::Result<std::optional<db::AgentProfile>> ProfileService::change(const db::AgentProfilePatch& patch) const {
    if (auto made = db::ensure_agent_profile(*store_); !made) return std::unexpected(std::move(made.error()));
    if (auto r = db::update_agent_profile(*store_, patch); !r) return std::unexpected(std::move(r.error()));
    return db::get_agent_profile(*store_);
}

void sync_bot_identity(const db::Store& store) {
    (void)store;
    log().debug("bot identity sync skipped: no cloud link in this build");
}

}  // namespace orvo::server
