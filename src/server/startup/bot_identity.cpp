#include "server/startup/bot_identity.h"

#include <string>

#include "config/data_dir.h"
#include "core/env.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/uuid.h"
#include "db/recovery_queries.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

constexpr std::size_t kBotIdLength = 36;

}  // namespace

types::Result<void> ensure_bot_identity(const db::Store& store) {
    if (!config::read_bot_id()) {
        if (auto env_id = core::env::get("ORVO_BOT_ID"); env_id && env_id->size() == kBotIdLength) {
            if (auto w = config::write_bot_id(*env_id); !w) return std::unexpected(w.error());
            log().info("seeded bot_id from ORVO_BOT_ID", {{"bot_id", *env_id}});
        }
    }
    if (!config::read_bot_id()) {
        auto stored = db::recovery::get_plugin_setting(store, "orvoai", "bot_id");
        if (stored && *stored && (*stored)->size() == kBotIdLength) {
            if (auto w = config::write_bot_id(**stored); !w) return std::unexpected(w.error());
            log().info("migrated bot_id from database", {{"bot_id", **stored}});
        } else {
            auto fresh = core::new_uuid_v4();
            if (auto w = config::write_bot_id(fresh); !w) return std::unexpected(w.error());
            log().info("generated new bot_id", {{"bot_id", fresh}});
        }
    }
    if (auto id = config::read_bot_id()) {
        core::warn_if_failed(log(), "failed to store bot_id",
                             db::recovery::set_plugin_setting(store, "orvoai", "bot_id", *id));
    }
    return {};
}

void apply_server_mode() {
    if (!core::env::get("ORVO_SERVER_MODE")) return;
    if (auto present = config::is_setup_complete(); present && *present) return;
    if (auto r = config::mark_setup_complete(); !r) {
        log().warn("server mode: failed to mark setup complete", {{"error", r.error().to_string()}});
        return;
    }
    log().info("server mode: marked setup complete (provisioned deploy, no interactive onboarding)");
}

}  // namespace orvo::server
