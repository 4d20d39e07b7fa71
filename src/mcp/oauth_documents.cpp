/*
 * Reads the authorization server's JSON answers into typed structs and builds the values sent to
 * it in the browser step. Every parser goes through object_of() and then the member helpers, and
 * returns the first error it meets, so a caller gets a complete struct or none. Members that no
 * parser asks for are ignored. Nothing here keeps state or does I/O.
 */
#include "mcp/oauth.h"

// The parts of the sign-in that need no network: the readers of the
// authorization server's answers, the challenge and the authorization URL.
#include <climits>

#include <nlohmann/json.hpp>

#include "core/encoding.h"
#include "core/hash.h"
#include "core/json_reader.h"
#include "net/http_types.h"

namespace orvo::mcp {

namespace {

using nlohmann::json;

// Gives the member helpers a value that is surely an object; an array or a bare string is valid
// JSON but is refused here.
std::expected<json, McpError> object_of(std::string_view body) {
    auto parsed = core::parse_json_strict(body);
    if (!parsed) return std::unexpected(McpError::json(parsed.error().text()));
    if (!parsed->is_object()) return std::unexpected(McpError::json("expected an object"));
    return std::move(*parsed);
}

// A required text member.
std::expected<std::string, McpError> required_text(const json& v, const char* name) {
    auto it = v.find(name);
    if (it == v.end()) return std::unexpected(McpError::json("missing field `" + std::string(name) + "`"));
    // An explicit null counts as present but not a string, so it fails here, unlike in
    // optional_text(). An empty string passes.
    if (!it->is_string()) return std::unexpected(McpError::json("`" + std::string(name) + "` is not a string"));
    return it->get<std::string>();
}

// An optional text member: absent or null is none.
std::expected<std::optional<std::string>, McpError> optional_text(const json& v, const char* name) {
    auto it = v.find(name);
    // The outer expected carries the error and the inner optional the absence, so "not given" and
    // "wrong type" stay apart for the caller.
    if (it == v.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return std::unexpected(McpError::json("`" + std::string(name) + "` is not a string"));
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::expected<OAuthMetadata, McpError> parse_oauth_metadata(std::string_view body) {
    auto v = object_of(body);
    if (!v) return std::unexpected(std::move(v.error()));
    OAuthMetadata m;
    auto a = required_text(*v, "authorization_endpoint");
    if (!a) return std::unexpected(std::move(a.error()));
    auto t = required_text(*v, "token_endpoint");
    if (!t) return std::unexpected(std::move(t.error()));
    auto r = optional_text(*v, "registration_endpoint");
    if (!r) return std::unexpected(std::move(r.error()));
    auto x = optional_text(*v, "revocation_endpoint");
    if (!x) return std::unexpected(std::move(x.error()));
    // Filled only after all four reads succeeded, since any of them may return early.
    m.authorization_endpoint = std::move(*a);
    m.token_endpoint = std::move(*t);
    m.registration_endpoint = std::move(*r);
    m.revocation_endpoint = std::move(*x);
    return m;
}

std::expected<DcrResponse, McpError> parse_dcr_response(std::string_view body) {
    auto v = object_of(body);
    if (!v) return std::unexpected(std::move(v.error()));
    auto id = required_text(*v, "client_id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto secret = optional_text(*v, "client_secret");
    if (!secret) return std::unexpected(std::move(secret.error()));
    return DcrResponse{std::move(*id), std::move(*secret)};
}

std::expected<TokenResponse, McpError> parse_token_response(std::string_view body) {
    auto v = object_of(body);
    if (!v) return std::unexpected(std::move(v.error()));
    TokenResponse t;
    auto at = required_text(*v, "access_token");
    if (!at) return std::unexpected(std::move(at.error()));
    t.access_token = std::move(*at);
    auto rt = optional_text(*v, "refresh_token");
    if (!rt) return std::unexpected(std::move(rt.error()));
    t.refresh_token = std::move(*rt);
    // Absent or null leaves expires_in empty, which finish() stores as a credential without an
    // expiry time.
    if (auto ei = v->find("expires_in"); ei != v->end() && !ei->is_null()) {
        // The JSON library counts unsigned values as integers too, so the sign is looked at only
        // for signed ones. 3600 passes; -1, 3599.5 and "3600" are refused.
        if (!ei->is_number_integer() || (!ei->is_number_unsigned() && ei->get<std::int64_t>() < 0))
            return std::unexpected(McpError::json("`expires_in` is not a non-negative integer"));
        std::uint64_t n = ei->is_number_unsigned() ? ei->get<std::uint64_t>() : static_cast<std::uint64_t>(ei->get<std::int64_t>());
        // Half the range leaves room for finish() to add the current Unix time without overflowing
        // a signed 64-bit value.
        if (n > static_cast<std::uint64_t>(INT64_MAX / 2))
            return std::unexpected(McpError::json("`expires_in` is too large"));
        t.expires_in = static_cast<std::int64_t>(n);
    }
    auto sc = optional_text(*v, "scope");
    if (!sc) return std::unexpected(std::move(sc.error()));
    t.scope = std::move(*sc);
    return t;
}

std::string oauth_origin(std::string_view server_url) {
    while (!server_url.empty() && server_url.back() == '/') server_url.remove_suffix(1);
    auto scheme = server_url.find("://");
    if (scheme == std::string_view::npos) return std::string(server_url);
    auto slash = server_url.find('/', scheme + 3);
    return std::string(slash == std::string_view::npos ? server_url : server_url.substr(0, slash));
}

std::string pkce_challenge(std::string_view verifier) {
    auto digest = core::sha256(verifier);
    // Encodes the 32 raw digest bytes, not their hex text, giving 43 characters. The server does
    // the same with the verifier it gets at the exchange and compares the two.
    return core::encode_base64url_nopad(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string build_authorization_url(std::string_view authorization_endpoint, std::string_view client_id,
                                    std::string_view redirect_uri, std::string_view state,
                                    std::string_view code_challenge) {
    std::string url(authorization_endpoint);
    // An endpoint ending in "?a=1" goes on with "&response_type=code"; a second "?" would make the
    // parameters part of that value.
    url += authorization_endpoint.find('?') == std::string_view::npos ? "?" : "&";
    // Each variable value is percent-encoded, or a "&" or "#" inside a redirect URI would end the
    // parameter early. The space in the scope needs it too.
    url += "response_type=code&client_id=" + net::percent_encode(client_id);
    url += "&redirect_uri=" + net::percent_encode(redirect_uri);
    url += "&state=" + net::percent_encode(state);
    url += "&code_challenge=" + net::percent_encode(code_challenge);
    url += "&code_challenge_method=S256&scope=" + net::percent_encode(kOAuthScope);
    return url;
}

}  // namespace orvo::mcp
