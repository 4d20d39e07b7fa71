/*
 * Performs the network steps of the sign-in: discovery, client registration and the code exchange,
 * plus the random values that tie a flow together. Each request follows one path: send, turn a
 * transport failure or bad status into an McpError, then hand the body to its parser. Redirects
 * are off and bodies are capped at 1 MiB throughout.
 */
#include "mcp/oauth.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "core/utf8.h"
#include "mcp/http_transport.h"
#include "net/http_client.h"

namespace orvo::mcp {

namespace {

using nlohmann::json;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::integrations");
    return l;
}

// Bytes are made valid UTF-8 first, so the cut at 2000 counts characters and cannot split one. The
// result is copied while the converted temporary still lives.
std::string body_text(const std::string& body) {
    return std::string(core::truncate_utf8_chars(core::to_utf8_lossy(body), 2000));
}

}  // namespace

std::string status_with_phrase(int status) {
    auto phrase = http_reason_phrase(status);
    return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}





std::expected<OAuthMetadata, McpError> discover_oauth_metadata(const net::HttpClient& http, std::string_view server_url) {
    auto req = net::HttpRequest::get(oauth_origin(server_url) + "/.well-known/oauth-authorization-server");
    // A redirect answer is not followed; it comes back as a status that is not ok and fails below.
    req.follow_redirects = false;
    req.max_body_bytes = 1 << 20;
    auto resp = http.send(req);
    if (!resp) return std::unexpected(McpError::http(resp.error().message));
    // The number goes into the text only; status stays empty, so is_unauthorized() is false here
    // even for a 401.
    if (!resp->ok()) return std::unexpected(McpError::auth("OAuth discovery returned " + status_with_phrase(resp->status)));
    auto m = parse_oauth_metadata(resp->body);
    if (!m) return std::unexpected(McpError::http("decode OAuth metadata: " + m.error().message));
    return std::move(*m);
}

std::string registration_request_body(std::string_view redirect_uri) {
    json body = {{"client_name", kOAuthClientName},
                 {"grant_types", json::array({"authorization_code", "refresh_token"})},
                 {"redirect_uris", json::array({redirect_uri})},
                 {"response_types", json::array({"code"})},
                 {"scope", kOAuthScope},
                 {"token_endpoint_auth_method", "none"}};
    // With the default handler dump() throws on text that is not UTF-8; replace writes U+FFFD
    // instead, so a bad redirect URI cannot raise an exception here.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<DcrResponse, McpError> register_oauth_client(std::string_view registration_endpoint,
                                                           std::string_view redirect_uri) {
    net::HttpClient::Options options;
    options.follow_redirects = false;
    net::HttpClient http(options);  // one client for this one request
    auto req = net::HttpRequest::post_json(std::string(registration_endpoint), registration_request_body(redirect_uri));
    req.timeout = std::chrono::milliseconds(10'000);
    req.max_body_bytes = 1 << 20;
    auto resp = http.send(req);
    if (!resp) return std::unexpected(McpError::http("DCR request failed: " + resp.error().message));
    if (!resp->ok()) {
        auto e = McpError::http("DCR returned " + status_with_phrase(resp->status) + ": " + body_text(resp->body));
        // Kept as a number as well, so that callers can test it without parsing the message.
        e.status = resp->status;
        return std::unexpected(std::move(e));
    }
    auto dcr = parse_dcr_response(resp->body);
    if (!dcr) return std::unexpected(McpError::json("DCR decode: " + dcr.error().message));
    log().info("MCP Dynamic Client Registration complete", {{"client_id", dcr->client_id}});
    return std::move(*dcr);
}

std::string generate_oauth_state() { return core::encode_base64url_nopad(core::random_bytes(16)); }

// 32 bytes are 256 bits, which at 6 bits a character make 43 characters, the shortest verifier
// PKCE accepts; fewer bytes would break the exchange.
std::string generate_pkce_verifier() { return core::encode_base64url_nopad(core::random_bytes(32)); }

std::expected<TokenResponse, McpError> exchange_authorization_code(const CodeExchange& x) {
    // Checked before the form is built, so nothing is sent on refusal. The check is repeated here
    // because finish() passes an endpoint read back from the store, not one just discovered.
    if (!credentials_allowed(x.token_endpoint))
        return std::unexpected(
            McpError::auth("token request failed: the token endpoint must use https (or a loopback host)"));
    std::vector<net::FormField> form = {{"grant_type", "authorization_code"},
                                        {"code", x.code},
                                        {"redirect_uri", x.redirect_uri},
                                        {"client_id", x.client_id},
                                        {"code_verifier", x.code_verifier}};
    if (x.client_secret) form.push_back({"client_secret", *x.client_secret});
    net::HttpClient::Options options;
    // Following a redirect could carry the code, verifier and secret to an address that the check
    // above never saw.
    options.follow_redirects = false;
    net::HttpClient http(options);
    auto req = net::HttpRequest::post_form(x.token_endpoint, std::move(form));
    req.timeout = std::chrono::milliseconds(15'000);
    req.max_body_bytes = 1 << 20;
    auto resp = http.send(req);
    if (!resp) return std::unexpected(McpError::http("token request failed: " + resp.error().message));
    if (!resp->ok()) {
        auto e = McpError::http("token endpoint returned " + status_with_phrase(resp->status) + ": " +
                                body_text(resp->body));
        e.status = resp->status;
        return std::unexpected(std::move(e));
    }
    auto t = parse_token_response(resp->body);
    if (!t) return std::unexpected(McpError::json("decode token response: " + t.error().message));
    return std::move(*t);
}

}  // namespace orvo::mcp
