#include "comm/cloud/oauth_refresh.h"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/cloud/orvoai_account.h"
#include "core/json_reader.h"
#include "core/json_write.h"
#include "core/log.h"
#include "net/http_client.h"

namespace orvo::comm {

namespace {

const core::Logger& codes_log() {
    static const core::Logger l("orvo_server::codes");
    return l;
}

// Only one refresh is in flight: a refresh token is often good for one use.
std::mutex& refresh_mutex() {
    static std::mutex mu;
    return mu;
}

constexpr std::size_t kLoggedBodyLimit = 2048;

std::string logged_body(const std::string& body) {
    if (body.size() <= kLoggedBodyLimit) return body;
    std::size_t cut = kLoggedBodyLimit;
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
    return body.substr(0, cut);
}

// The metadata as an object of texts; anything else is an empty object.
nlohmann::json text_members(const std::optional<std::string>& metadata) {
    if (!metadata) return nlohmann::json::object();
    auto doc = core::parse_json_strict(*metadata);
    if (!doc || !doc->is_object()) return nlohmann::json::object();
    for (const auto& [k, v] : doc->items())
        if (!v.is_string()) return nlohmann::json::object();
    return std::move(*doc);
}

}  // namespace

std::optional<std::string> refresh_orvoai_token(const db::Store& store, std::string_view api_base_url,
                                                std::string_view seen_token) {
    std::lock_guard lk(refresh_mutex());
    auto profile = orvoai_account_profile(store);
    if (!profile) return std::nullopt;
    if (!profile->api_key.empty() && profile->api_key != seen_token) return profile->api_key;
    codes_log().info("OrvoAI token stale, attempting OAuth refresh");
    nlohmann::json meta = text_members(profile->metadata);
    const std::string refresh = meta.value("refresh_token", std::string());
    if (refresh.empty()) return std::nullopt;

    const std::string url = std::string(api_base_url) + "/oauth/token";
    if (auto refusal = cloud_token_refusal(url)) {
        codes_log().warn("OAuth refresh request failed", {{"error", *refusal}});
        return std::nullopt;
    }
    nlohmann::json body = nlohmann::json::object();
    body["client_id"] = kOrvoAIClientId;
    body["grant_type"] = "refresh_token";
    body["refresh_token"] = refresh;
    auto resp = account_setup_http_client().send(net::HttpRequest::post_json(url, core::dump_json(body)));
    if (!resp) {
        codes_log().warn("OAuth refresh request failed", {{"error", resp.error().message}});
        return std::nullopt;
    }
    if (!resp->ok()) {
        codes_log().warn("OAuth refresh failed", {{"status", resp->status}, {"body", logged_body(resp->body)}});
        return std::nullopt;
    }
    auto answer = parse_token_answer(resp->body);
    if (!answer) {
        codes_log().warn("OAuth refresh response parse failed", {{"error", answer.error()}});
        return std::nullopt;
    }
    meta["refresh_token"] = answer->refresh_token.value_or(refresh);
    const std::string written = meta.dump();
    if (auto stored = store_orvoai_token(store, profile->id, answer->access_token, written); !stored)
        codes_log().warn("failed to store the refreshed OrvoAI token", {{"error", stored.error()}});
    codes_log().info("OrvoAI OAuth token refreshed successfully");
    return std::move(answer->access_token);
}

}  // namespace orvo::comm
