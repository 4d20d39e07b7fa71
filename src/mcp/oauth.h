#pragma once
// The OAuth 2.0 pieces of MCP integration sign-in, as the authorization
// server sees them: the RFC 8414 metadata document and its discovery, RFC
// 7591 dynamic client registration, the PKCE verifier and challenge (RFC
// 7636, S256), the state, the authorization URL and the authorization-code
// exchange. Each reader of an outside document is strict: not JSON, a member
// given twice, a required member missing or of the wrong type fails.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/mcp_error.h"

namespace orvo::net {
class HttpClient;
}

namespace orvo::mcp {

// Every authorization request and registration asks for this scope.
inline constexpr std::string_view kOAuthScope = "mcp:full offline_access";
inline constexpr std::string_view kOAuthClientName = "Orvo Agent";
inline constexpr std::string_view kFallbackClientPrefix = "orvo-agent-";

struct OAuthMetadata {
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::optional<std::string> registration_endpoint;  // absent or null: no registration offered
    std::optional<std::string> revocation_endpoint;
};

struct DcrResponse {
    std::string client_id;
    std::optional<std::string> client_secret;
};

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> expires_in;  // whole seconds
    std::optional<std::string> scope;
};

// The metadata document, or the reader's error text.
std::expected<OAuthMetadata, McpError> parse_oauth_metadata(std::string_view body);
// The registration answer (client_id required), or the reader's error text.
std::expected<DcrResponse, McpError> parse_dcr_response(std::string_view body);
// A token endpoint's answer (access_token required; expires_in a whole
// non-negative number), or the reader's error text.
std::expected<TokenResponse, McpError> parse_token_response(std::string_view body);

// The origin of a server URL: trailing "/" removed, then everything before
// the first "/" after "://" (the whole text without "://").
std::string oauth_origin(std::string_view server_url);
// GET {origin}/.well-known/oauth-authorization-server. A status outside 2xx
// is the auth error "OAuth discovery returned {status} {phrase}"; a failed
// request or an unreadable document is the HTTP error with its text.
std::expected<OAuthMetadata, McpError> discover_oauth_metadata(const net::HttpClient& http, std::string_view server_url);

// RFC 7591 registration as a public client for one redirect URI, with its
// own HTTP client and a 10 s limit. Errors: "DCR request failed: {}", "DCR
// returned {status}: {body}", "DCR decode: {}". Logs the registered client
// id on success.
std::expected<DcrResponse, McpError> register_oauth_client(std::string_view registration_endpoint,
                                                           std::string_view redirect_uri);
// The JSON body of that registration request.
std::string registration_request_body(std::string_view redirect_uri);

// 16 random bytes, base64url without padding (22 characters).
std::string generate_oauth_state();
// 32 random bytes, base64url without padding (43 characters).
std::string generate_pkce_verifier();
// base64url without padding of SHA-256 of the verifier's bytes.
std::string pkce_challenge(std::string_view verifier);
// The authorization request: the endpoint as given, then "?" (or "&" when
// it already has a query) and response_type, client_id, redirect_uri,
// state, code_challenge, code_challenge_method=S256 and scope.
std::string build_authorization_url(std::string_view authorization_endpoint, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view state,
                                    std::string_view code_challenge);

struct CodeExchange {
    std::string token_endpoint;
    std::string code;
    std::string redirect_uri;
    std::string client_id;
    std::string code_verifier;
    std::optional<std::string> client_secret;
};
// POSTs the authorization_code grant as a form (client_secret last, only
// when given), 15 s. Errors: "token request failed: {}", "token endpoint
// returned {status}: {body}", "decode token response: {}". The endpoint must
// be https or a loopback host, since the code and the secret travel in it.
std::expected<TokenResponse, McpError> exchange_authorization_code(const CodeExchange& exchange);

// "{status} {reason phrase}".
std::string status_with_phrase(int status);

}  // namespace orvo::mcp
