#pragma once
// The OrvoAI REST client: the API base URL, the bot id, the access token of
// the linked account and the one HTTP client every cloud client shares.
//
//   auto client = comm::cloud_client_for_tools(*store);
//   if (!client) return refusal("OrvoAI connection required: " + client.error());
//   auto body = comm::cloud_request(**client, "GET", "/api/v1/skills/x/reviews");
//
// The token is never logged; requests log their method and URL only.
#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace orvo::net {
class HttpClient;
}
namespace orvo::db {
class Store;
}

namespace orvo::comm {

class CloudClient {
public:
    CloudClient(std::string api_base_url, std::string token, std::string bot_id,
                std::shared_ptr<const net::HttpClient> http);
    CloudClient(const CloudClient&) = delete;
    CloudClient& operator=(const CloudClient&) = delete;

    const std::string& api_base_url() const { return api_base_url_; }
    const std::string& bot_id() const { return bot_id_; }
    const net::HttpClient& http() const { return *http_; }
    const std::shared_ptr<const net::HttpClient>& shared_http() const { return http_; }

    // A copy of the current token (it may rotate between two reads).
    std::string token() const;
    void set_token(std::string token);

private:
    std::string api_base_url_;
    std::string bot_id_;
    std::shared_ptr<const net::HttpClient> http_;
    mutable std::shared_mutex token_mu_;
    std::string token_;
};

using CloudResult = std::expected<std::string, std::string>;

std::string cloud_client_token(const CloudClient& client);

// The process-wide HTTP client of the cloud clients, made on first use: 10 s
// to connect, 60 s for a whole exchange.
std::shared_ptr<const net::HttpClient> cloud_http_client();

// One request to the base URL followed by `path`, with "Bearer <token>" and,
// when given, `body` as compact JSON. Gives the body of a 2xx answer, or
// "request failed: {}", "OrvoAI returned {status} {reason}: {body}" (the
// body cut at 2,048 bytes with "…"). The token goes only to an https base
// URL or a loopback one: otherwise "request failed: refusing to send the
// OrvoAI token over plain http", and nothing is sent.
CloudResult cloud_request(const CloudClient& client, std::string_view method, std::string_view path,
                          const nlohmann::json* body = nullptr);

// Why the token may not go to `url` ("request failed: ..."), or none: it
// goes only to an https address or one on this machine.
std::optional<std::string> cloud_token_refusal(const std::string& url);

// "decode response: {}" with the reader's message, for an answer body that
// a caller could not read.
inline std::string decode_failure(std::string_view reader_message) {
    return "decode response: " + std::string(reader_message);
}

// A client for the tools that call the cloud on the user's behalf, from the
// bot id of the data directory, the token of the first usable auth profile
// of provider "orvoai" and `api_base_url` (the built-in configuration's when
// not given). Fails with "no bot_id configured — connect to OrvoAI first",
// "failed to query auth profiles: {}" or "not connected to OrvoAI — redeem a
// ORVO code first".
std::expected<std::shared_ptr<CloudClient>, std::string> cloud_client_for_tools(
    const db::Store& store, std::optional<std::string> api_base_url = std::nullopt);

}  // namespace orvo::comm
