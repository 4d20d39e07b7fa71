/*
 * Takes the first active profile whose key was opened and is not empty; a failed query gives none
 * as well.
 */
#include "comm/gateway_token.h"

#include "db/provider_queries.h"

namespace orvo::comm {

std::optional<std::string> stored_gateway_token(const db::Store& store) {
    auto profiles = db::list_active_auth_profiles(store, "orvoai");
    if (!profiles) return std::nullopt;
    for (auto& p : *profiles) {
        if (!p.api_key_unreadable && !p.api_key.empty()) return std::move(p.api_key);
    }
    return std::nullopt;
}

}  // namespace orvo::comm
