#include "comm/cloud/cloud_client.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_path.h"
#include "comm/cloud/orvoai_account.h"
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

// The token goes only over TLS, or to this machine.
std::optional<std::string> token_refusal_reason(const std::string& url) {
    auto parts = net::parse_url(url);
    if (!parts) return parts.error();
    if (parts->scheme == "https") return std::nullopt;
    if (is_loopback_http(url)) return std::nullopt;
    return std::string("refusing to send the OrvoAI token over plain http");
}

std::optional<std::string> token_refusal(const std::string& url) {
    auto reason = token_refusal_reason(url);
    if (!reason) return std::nullopt;
    return "request failed: " + *reason;
}

enum class ClientRefusal { no_bot_id, not_connected };

// The one builder behind cloud_client_from_settings and
// cloud_client_for_tools.
std::expected<std::shared_ptr<CloudClient>, std::variant<ClientRefusal, std::string>> build_client(
    const db::Store& store, std::string api_base_url) {
    auto bot_id = config::read_bot_id();
    if (!bot_id) return std::unexpected(ClientRefusal::no_bot_id);
    auto profiles = db::list_usable_auth_profiles(store, "orvoai");
    if (!profiles) return std::unexpected(profiles.error().to_string());
    if (auto token = orvoai_access_token(store))
        return std::make_shared<CloudClient>(std::move(api_base_url), std::move(*token), std::move(*bot_id),
                                             cloud_http_client());
    return std::unexpected(ClientRefusal::not_connected);
}

}  // namespace

CloudClient::CloudClient(std::string api_base_url, std::string token, std::string bot_id,
                         std::shared_ptr<const net::HttpClient> http)
    : api_base_url_(std::move(api_base_url)),
      bot_id_(std::move(bot_id)),
      http_(std::move(http)),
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

const net::HttpClient& account_setup_http_client() {
    static const net::HttpClient client([] {
        net::HttpClient::Options options;
        options.connect_timeout = std::chrono::seconds(5);
        options.timeout = std::chrono::seconds(30);
        options.follow_redirects = false;
        options.user_agent.clear();
        return options;
    }());
    return client;
}

std::shared_ptr<const net::HttpClient> cloud_http_client() {
    // A hung answer must not hold its caller for ever.
    static const std::shared_ptr<const net::HttpClient> shared = [] {
        net::HttpClient::Options options;
        options.connect_timeout = kCloudConnectTimeout;
        options.timeout = kCloudRequestTimeout;
        options.max_idle_age = kCloudIdleConnection;
        options.follow_redirects = true;
        options.max_redirects = 10;
        options.user_agent.clear();
        return std::make_shared<const net::HttpClient>(options);
    }();
    return shared;
}

std::optional<std::string> cloud_token_refusal(const std::string& url) { return token_refusal(url); }

std::optional<std::string> cloud_token_refusal_reason(const std::string& url) { return token_refusal_reason(url); }

std::string cloud_status_text(int status) {
    return std::to_string(status) + " " + std::string(net::standard_reason(status).value_or("<unknown status code>"));
}

CloudResult cloud_send(const CloudClient& client, std::string_view method, std::string_view path,
                       std::optional<std::string> json_body) {
    auto sent = cloud_send_checked(client, method, path, std::move(json_body));
    if (!sent) return std::unexpected(std::move(sent.error().text));
    return std::move(*sent);
}

std::expected<std::string, CloudCallError> cloud_send_checked(const CloudClient& client, std::string_view method,
                                                              std::string_view path,
                                                              std::optional<std::string> json_body) {
    using K = CloudCallError::Kind;
    net::HttpRequest req;
    req.method = std::string(method);
    req.url = client.api_base_url() + std::string(path);
    req.refuse_https_downgrade = true;
    api_log().debug("orvoai api", {{"method", req.method}, {"url", url_for_log(req.url)}});
    if (auto refusal = token_refusal(req.url)) return std::unexpected(CloudCallError{K::Refused, std::move(*refusal)});
    req.headers.set("authorization", "Bearer " + client.token());
    if (json_body) {
        req.body = std::move(*json_body);
        req.headers.set("content-type", "application/json");
    }
    auto resp = client.http().send(req);
    if (!resp) return std::unexpected(CloudCallError{K::Unreachable, "request failed: " + resp.error().message});
    if (!resp->ok())
        return std::unexpected(CloudCallError{
            K::Answered, "OrvoAI returned " + cloud_status_text(resp->status) + ": " + quoted_body(resp->body)});
    return std::move(resp->body);
}

CloudResult cloud_request(const CloudClient& client, std::string_view method, std::string_view path,
                          const nlohmann::json* body) {
    return cloud_send(client, method, path, body ? std::optional<std::string>(core::dump_json(*body)) : std::nullopt);
}

std::string CloudClientError::text() const {
    switch (kind) {
        case Kind::NoBotId:
            return "no bot_id configured";
        case Kind::NotConnected:
            return "not connected to OrvoAI";
        case Kind::Store:
            return "failed to query auth profiles: " + detail;
    }
    return "not connected to OrvoAI";
}

std::expected<std::shared_ptr<CloudClient>, CloudClientError> cloud_client_from_settings(const db::Store& store,
                                                                                         std::string api_base_url) {
    auto client = build_client(store, std::move(api_base_url));
    if (client) return std::move(*client);
    using K = CloudClientError::Kind;
    if (auto* fault = std::get_if<std::string>(&client.error()))
        return std::unexpected(CloudClientError{K::Store, std::move(*fault)});
    return std::unexpected(CloudClientError{
        std::get<ClientRefusal>(client.error()) == ClientRefusal::no_bot_id ? K::NoBotId : K::NotConnected, {}});
}

std::expected<std::shared_ptr<CloudClient>, std::string> cloud_client_for_tools(
    const db::Store& store, std::optional<std::string> api_base_url) {
    std::string base = api_base_url ? std::move(*api_base_url) : config::default_config().OrvoAI.ApiURL;
    auto client = build_client(store, std::move(base));
    if (client) return std::move(*client);
    if (auto* fault = std::get_if<std::string>(&client.error()))
        return std::unexpected(CloudClientError{CloudClientError::Kind::Store, std::move(*fault)}.text());
    return std::unexpected(std::string(std::get<ClientRefusal>(client.error()) == ClientRefusal::no_bot_id
                                           ? "no bot_id configured — connect to OrvoAI first"
                                           : "not connected to OrvoAI — redeem a ORVO code first"));
}

}  // namespace orvo::comm
