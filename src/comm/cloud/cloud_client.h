#pragma once
// The OrvoAI REST client: the API base URL, the bot id, the access token of
// the linked account and the one HTTP client every cloud client shares.
//
//   auto client = comm::cloud_client_for_tools(*store);
//   if (!client) return refusal("OrvoAI connection required: " + client.error());
//   auto body = comm::cloud_send(**client, "GET", comm::api_path({"skills", name, "reviews"}));
//
// The token is never logged; requests log their method and URL only.
#include <chrono>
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

// Why one cloud request failed, with the same text a CloudResult carries.
// Unreachable: no answer came (connection, time-out, TLS, a refused
// redirect); Answered: a non-2xx answer; Refused: the token would have gone
// over plain http, so nothing was sent.
struct CloudCallError {
    enum class Kind { Unreachable, Answered, Refused };
    Kind kind = Kind::Unreachable;
    std::string text;

    bool is(Kind k) const { return kind == k; }
};

std::string cloud_client_token(const CloudClient& client);

// The limits of the shared HTTP client: connect, the whole exchange with
// its body, and how long a pooled connection may stay idle.
inline constexpr std::chrono::seconds kCloudConnectTimeout{5};
inline constexpr std::chrono::seconds kCloudRequestTimeout{15};
inline constexpr std::chrono::seconds kCloudIdleConnection{90};

// The process-wide HTTP client of the cloud clients, made on first use with
// the limits above and no User-Agent of its own.
std::shared_ptr<const net::HttpClient> cloud_http_client();

// The HTTP client of the calls made without the account's token (the
// connect redemption, the OAuth refresh): 5 s to connect, 30 s in all, no
// redirects, no User-Agent of its own.
const net::HttpClient& account_setup_http_client();

// One request to the base URL followed by `path`, with "Bearer <token>" (the
// token read once) and, when given, `json_body` as the body with
// "Content-Type: application/json". Gives the body of a 2xx answer, or
// "request failed: {}", "OrvoAI returned {status} {reason}: {body}" (the
// reason from our own table, "<unknown status code>" for a code it lacks;
// the body cut at 2,048 bytes with "…"). The token goes only to an https
// base URL or a loopback one: otherwise "request failed: refusing to send
// the OrvoAI token over plain http", and nothing is sent. Redirects are
// followed up to 10 times, never from https to http, and the token is
// dropped on another origin. The debug line "orvoai api" names the method
// and the URL without its query.
CloudResult cloud_send(const CloudClient& client, std::string_view method, std::string_view path,
                       std::optional<std::string> json_body = std::nullopt);
// The same request with the failure's kind.
std::expected<std::string, CloudCallError> cloud_send_checked(const CloudClient& client, std::string_view method,
                                                              std::string_view path,
                                                              std::optional<std::string> json_body = std::nullopt);

// The same with `body` written as compact JSON (members in key order).
CloudResult cloud_request(const CloudClient& client, std::string_view method, std::string_view path,
                          const nlohmann::json* body = nullptr);

// The status line of a non-2xx answer as errors show it: "404 Not Found",
// "599 <unknown status code>".
std::string cloud_status_text(int status);

// Why the token may not go to `url` ("request failed: ..."), or none: it
// goes only to an https address or one on this machine.
std::optional<std::string> cloud_token_refusal(const std::string& url);
// The same reason without the "request failed: " lead.
std::optional<std::string> cloud_token_refusal_reason(const std::string& url);

// "decode response: {}" with the reader's message, for an answer body that
// a caller could not read.
inline std::string decode_failure(std::string_view reader_message) {
    return "decode response: " + std::string(reader_message);
}

// Why no cloud client could be made. NoBotId and NotConnected are states of
// the data directory (it is not linked to an account), which callers tell
// apart from the Store fault by the kind.
struct CloudClientError {
    enum class Kind { NoBotId, NotConnected, Store };
    Kind kind = Kind::NotConnected;
    std::string detail;  // the store's message (Store only)

    bool is(Kind k) const { return kind == k; }
    // "no bot_id configured", "not connected to OrvoAI" or
    // "failed to query auth profiles: {detail}".
    std::string text() const;
};

// The client of the stored bot id and linked account at `api_base_url`:
// the bot id of the data directory and the token of the first active
// "orvoai" profile out of cooldown whose sealed key opens. Fails with
// NoBotId or NotConnected (the bot id is checked first), or Store when the
// profiles cannot be read.
std::expected<std::shared_ptr<CloudClient>, CloudClientError> cloud_client_from_settings(const db::Store& store,
                                                                                         std::string api_base_url);

// The same client for the tools that call the cloud on the user's behalf
// (at the built-in configuration's ApiURL when `api_base_url` is not
// given), with the tools' longer texts: "no bot_id configured — connect to
// OrvoAI first", "not connected to OrvoAI — redeem a ORVO code first".
std::expected<std::shared_ptr<CloudClient>, std::string> cloud_client_for_tools(
    const db::Store& store, std::optional<std::string> api_base_url = std::nullopt);

}  // namespace orvo::comm
