/*
 * Chooses the address and bearer key a realtime session dials with. The user's own provider
 * profile is tried first, then the account's gateway profile. A configured base URL and the
 * gateway address go through the same conversion to a websocket URL, while the vendor default is
 * used as it stands.
 */
#include "voice/realtime_endpoint.h"

#include "db/provider_queries.h"
#include "voice/realtime_config.h"

namespace orvo::voice {

namespace {

void replace_first(std::string& s, std::string_view from, std::string_view to) {
    if (auto at = s.find(from); at != std::string::npos) s.replace(at, from.size(), to);
}

// The first usable profile of the provider whose key is not empty.
std::optional<db::AuthProfile> usable_profile(const db::Store& store, std::string_view provider) {
    auto profiles = db::list_usable_auth_profiles(store, provider);
    if (!profiles) return std::nullopt;
    for (auto& p : *profiles) {
        // A profile without a key is passed over, so it does not hide a later one that has a key.
        if (!p.api_key.empty()) return std::move(p);
    }
    return std::nullopt;
}

}  // namespace

std::string realtime_url_from_base(std::string_view base_url) {
    std::string url(base_url);
    replace_first(url, "https://", "wss://");
    replace_first(url, "http://", "ws://");
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + "/v1/realtime";
}

std::optional<RealtimeEndpoint> resolve_realtime_endpoint(const db::Store& store, std::string_view gateway_url) {
    if (auto xai = usable_profile(store, "xai")) {
        std::string url = xai->base_url && !xai->base_url->empty() ? realtime_url_from_base(*xai->base_url)
                                                                   : std::string(kVendorRealtimeUrl);
        return RealtimeEndpoint{std::move(url), std::move(xai->api_key)};
    }
    if (auto account = usable_profile(store, "orvoai")) {
        return RealtimeEndpoint{realtime_url_from_base(gateway_url), std::move(account->api_key)};
    }
    return std::nullopt;
}

}  // namespace orvo::voice
