#include "comm/cloud/cloud_account.h"

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/uuid.h"
#include "db/provider_queries.h"

namespace orvo::comm {

namespace {

// An earlier account that turned the hosted model gateway off.
bool ravik_turned_off(const db::AuthProfile& p) {
    if (!p.metadata) return false;
    auto doc = core::parse_json_strict(*p.metadata);
    if (!doc || !doc->is_object()) return false;
    for (const auto& [k, v] : doc->items())
        if (!v.is_string()) return false;
    auto it = doc->find("ravik_provider");
    return it != doc->end() && it->get<std::string>() == "false";
}

}  // namespace

std::expected<void, std::string> store_cloud_profile(const db::Store& store, std::string_view api_base_url,
                                                     const CloudAccount& account, bool enable_ravik) {
    auto listed = db::list_active_auth_profiles(store, "orvoai");
    std::vector<db::AuthProfile> profiles = listed ? std::move(*listed) : std::vector<db::AuthProfile>{};
    bool ravik = true;
    if (!enable_ravik) {
        for (const auto& p : profiles) {
            if (ravik_turned_off(p)) {
                ravik = false;
                break;
            }
        }
    }
    nlohmann::json meta{{"owner_id", account.owner_id},
                        {"email", account.email},
                        {"display_name", account.display_name},
                        {"refresh_token", account.refresh_token}};
    if (ravik) meta["ravik_provider"] = "true";
    const std::string metadata = meta.dump();

    const std::string id = profiles.empty() ? core::new_uuid_v4() : profiles.front().id;
    db::AuthProfileFields fields{.id = id,
                                 .name = account.email,
                                 .provider = "orvoai",
                                 .api_key = account.access_token,
                                 .base_url = api_base_url,
                                 .priority = 0,
                                 .auth_type = "oauth",
                                 .metadata = metadata};
    if (profiles.empty()) {
        if (auto r = db::create_auth_profile(store, fields); !r) return std::unexpected(r.error().to_string());
        return {};
    }
    if (auto r = db::update_auth_profile(store, fields); !r) return std::unexpected(r.error().to_string());
    static const core::Logger log("orvo_server::codes");
    for (std::size_t i = 1; i < profiles.size(); ++i)
        core::warn_if_failed(log, "failed to delete a replaced OrvoAI profile",
                             db::delete_auth_profile(store, profiles[i].id));
    return {};
}

}  // namespace orvo::comm
