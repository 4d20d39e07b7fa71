#include "comm/cloud_client.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/data_dir.h"
#include "core/json_write.h"
#include "core/log.h"
#include "db/provider_queries.h"
#include "net/http_client.h"
#include "net/http_types.h"

namespace orvo::comm {

namespace {

const core::Logger& api_log() {
    static const core::Logger log("orvo_comm::api");
    return log;
}

}  // namespace

CloudClient::CloudClient(std::string api_base_url, std::string token, std::string bot_id,
                         std::shared_ptr<const net::HttpClient> http)
    : api_base_url_(std::move(api_base_url)), bot_id_(std::move(bot_id)), http_(std::move(http)),
      token_(std::move(token)) {
    if (!http_) http_ = cloud_http_client();
}

std::string CloudClient::token() const {
    std::shared_lock lk(token_mu_);
    return token_;
}

void CloudClient::set_token(std::string token) {
    std::unique_lock lk(token_mu_);
    token_ = std::move(token);
}

std::string cloud_client_token(const CloudClient& client) { return client.token(); }

std::shared_ptr<const net::HttpClient> cloud_http_client() {
    static const std::shared_ptr<const net::HttpClient> shared = std::make_shared<const net::HttpClient>();
    return shared;
}

CloudResult cloud_request(const CloudClient& client, std::string_view method, std::string_view path,
                          const nlohmann::json* body) {
    net::HttpRequest req;
    req.method = std::string(method);
    req.url = client.api_base_url() + std::string(path);
    api_log().debug("orvoai api", {{"method", req.method}, {"url", req.url}});
    req.headers.set("authorization", "Bearer " + client.token());
    if (body) {
        req.body = core::dump_json(*body);
        req.headers.set("content-type", "application/json");
    }
    auto resp = client.http().send(req);
    if (!resp) return std::unexpected("request failed: " + resp.error().message);
    if (!resp->ok())
        return std::unexpected("OrvoAI returned " + std::to_string(resp->status) + " " +
                               std::string(net::status_reason(resp->status)) + ": " + resp->body);
    return std::move(resp->body);
}

std::expected<std::shared_ptr<CloudClient>, std::string> cloud_client_for_tools(
    const db::Store& store, std::optional<std::string> api_base_url) {
    auto bot_id = config::read_bot_id();
    if (!bot_id) return std::unexpected("no bot_id configured — connect to OrvoAI first");
    auto profiles = db::list_usable_auth_profiles(store, "orvoai");
    if (!profiles) return std::unexpected("failed to query auth profiles: " + profiles.error().to_string());
    // A profile whose sealed key cannot be opened (another machine's key)
    // is no connection: its token would only be refused.
    const db::AuthProfile* profile = nullptr;
    for (const auto& p : *profiles) {
        if (!p.api_key_unreadable) {
            profile = &p;
            break;
        }
    }
    if (!profile) return std::unexpected("not connected to OrvoAI — redeem a ORVO code first");
    std::string base = api_base_url ? std::move(*api_base_url) : config::default_config().OrvoAI.ApiURL;
    return std::make_shared<CloudClient>(std::move(base), profile->api_key, std::move(*bot_id), cloud_http_client());
}

}  // namespace orvo::comm
