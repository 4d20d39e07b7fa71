/*
 * Trades a connect code for an account at the cloud, stores the account and activates the link
 * with it. The redemption runs before the activation lock is taken, so a slow cloud does not hold
 * that lock. An error up to and including the store step returns before the cached token and the
 * live link are touched.
 */
#include "server/cloud_account/connect_code.h"

#include "comm/cloud/bot_api.h"
#include "comm/cloud/cloud_account.h"
#include "comm/comm_plugin_manager.h"
#include "comm/gateway/token_cache.h"
#include "config/data_dir.h"
#include "core/log.h"

namespace orvo::server {

namespace {

const core::Logger& codes_log() {
    static const core::Logger l("orvo_server::codes");
    return l;
}

}  // namespace

std::expected<std::string, std::string> redeem_connect_code(const CloudLink& link, std::string_view code) {
    if (!link.store) return std::unexpected(std::string("store profile: no database"));
    const std::string bot_id = config::get_or_create_bot_id();
    const std::string api_url = link.orvoai.ApiURL;
    auto answer = comm::redeem_bot_connect_code(api_url, code, bot_id);
    if (!answer) return std::unexpected("redeem failed: " + answer.error());
    // A failed write is only logged; the redeemed id is still used and returned.
    if (auto w = config::write_bot_id(bot_id); !w)
        codes_log().warn("failed to persist bot_id: " + w.error().to_string());

    // Held until the return, so storing, disconnecting and activating form one step for others
    // that take this lock.
    auto lock = lock_activation();
    comm::CloudAccount account{.owner_id = answer->id,
                               .email = answer->owner_email,
                               .display_name = answer->owner_display_name,
                               .access_token = answer->connection_token,
                               .refresh_token = ""};
    if (auto stored = comm::store_cloud_profile(*link.store, api_url, account, false); !stored)
        return std::unexpected("store profile: " + stored.error());
    // The token changed: a cached rotation of the old one must not win, and
    // a live link still speaks for the old account.
    comm::remove_cached_gateway_token(link.data_dir);
    if (link.manager) link.manager->disconnect_all();
    if (auto r = activate_orvoai_locked(link); !r) return std::unexpected(r.error());
    return bot_id;
}

}  // namespace orvo::server
