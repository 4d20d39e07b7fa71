#include "comm/cloud/orvoai_account.h"

namespace orvo::comm {

std::optional<db::AuthProfile> orvoai_account_profile(const db::Store& store) {
    auto profiles = db::list_usable_auth_profiles(store, "orvoai");
    if (!profiles) return std::nullopt;
    for (auto& p : *profiles) {
        // A key sealed on another machine cannot be opened: its token would
        // only be refused.
        if (!p.api_key_unreadable) return std::move(p);
    }
    return std::nullopt;
}

std::optional<std::string> orvoai_access_token(const db::Store& store) {
    auto profile = orvoai_account_profile(store);
    if (!profile || profile->api_key.empty()) return std::nullopt;
    return std::move(profile->api_key);
}

std::expected<bool, std::string> store_orvoai_token(const db::Store& store, std::string_view profile_id,
                                                    std::string_view token, std::optional<std::string_view> metadata) {
    auto found = db::get_auth_profile(store, profile_id);
    if (!found) return std::unexpected(found.error().to_string());
    if (!*found) return false;
    const auto& p = **found;
    // Writing the row back would clear metadata that could not be opened.
    if (!metadata && p.metadata_unreadable) return std::unexpected(std::string("stored metadata cannot be opened"));
    db::AuthProfileFields fields{.id = p.id,
                                 .name = p.name,
                                 .provider = p.provider,
                                 .api_key = token,
                                 .model = p.model,
                                 .base_url = p.base_url,
                                 .priority = p.priority.value_or(0),
                                 .auth_type = p.auth_type,
                                 .metadata = metadata ? metadata : std::optional<std::string_view>(p.metadata)};
    if (auto r = db::update_auth_profile(store, fields); !r) return std::unexpected(r.error().to_string());
    return true;
}

}  // namespace orvo::comm
