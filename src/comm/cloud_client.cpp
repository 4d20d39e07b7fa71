#include "comm/cloud_client.h"

#include <chrono>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "config/data_dir.h"
#include "core/json_write.h"
#include "core/log.h"
#include "db/provider_queries.h"
#include "net/http_client.h"
#include "net/http_types.h"
#include "net/url.h"

namespace orvo::comm {

namespace {

const core::Logger& api_log() {
    static const core::Logger log("orvo_comm::api");
    return log;
}

// Bodies quoted in an error are cut here: an answer may be a whole page.
constexpr std::size_t kQuotedBodyLimit = 2048;

std::string quoted_body(const std::string& body) {
    if (body.size() <= kQuotedBodyLimit) return body;
    std::size_t cut = kQuotedBodyLimit;
    // Back off to a character boundary.
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
    return body.substr(0, cut) + "…";
}

bool is_loopback_host(const net::UrlParts& url) {
    if (url.host == "localhost") return true;
    if (!url.host_is_ip) return false;
    return url.host.starts_with("127.") || url.host == "::1";
}

// The token goes only over TLS, or to this machine.
std::optional<std::string> token_refusal(const std::string& url) {
    auto parts = net::parse_url(url);
    if (!parts) return "request failed: " + parts.error();
    if (parts->scheme == "https") return std::nullopt;
    if (parts->scheme == "http" && is_loopback_host(*parts)) return std::nullopt;
    return std::string("request failed: refusing to send the OrvoAI token over plain http");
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
    // A hung answer must not hold its caller for ever.
    static const std::shared_ptr<const net::HttpClient> shared = [] {
        net::HttpClient::Options options;
        options.connect_timeout = std::chrono::seconds(10);
        options.timeout = std::chrono::seconds(60);
        return std::make_shared<const net::HttpClient>(options);
    }();
    return shared;
}

std::optional<std::string> cloud_token_refusal(const std::string& url) { return token_refusal(url); }

CloudResult cloud_request(const CloudClient& client, std::string_view method, std::string_view path,
                          const nlohmann::json* body) {
    net::HttpRequest req;
    req.method = std::string(method);
    req.url = client.api_base_url() + std::string(path);
    api_log().debug("orvoai api", {{"method", req.method}, {"url", req.url}});
    if (auto refusal = token_refusal(req.url)) return std::unexpected(std::move(*refusal));
    req.headers.set("authorization", "Bearer " + client.token());
    if (body) {
        req.body = core::dump_json(*body);
        req.headers.set("content-type", "application/json");
    }
    auto resp = client.http().send(req);
    if (!resp) return std::unexpected("request failed: " + resp.error().message);
    if (!resp->ok())
        return std::unexpected("OrvoAI returned " + std::to_string(resp->status) + " " +
                               std::string(net::standard_reason(resp->status).value_or("<unknown status code>")) + ": " + quoted_body(resp->body));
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
