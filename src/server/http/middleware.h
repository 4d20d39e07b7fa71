#pragma once
// The per-route stages of the API: the token check of the own-account
// routes, the sign-in limit, and attaching the values they read.
//
// A stage runs around the rest of its route: it may answer itself or call
// `next` and return (or change) what comes back.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/http_types.h"
#include "server/http/handler_glue.h"
#include "types/error.h"

namespace orvo::server {

using NextFn = std::function<net::Response(net::Request&)>;
using Stage = std::function<net::Response(net::Request&, const NextFn&)>;

// Names under which the stages leave their values on the request.
inline constexpr std::string_view kJwtSecretExtension = "JwtSecret";
inline constexpr std::string_view kAuthClaimsExtension = "AuthClaims";
inline constexpr std::string_view kRateLimiterExtension = "RateLimiter";

// The access-token secret, attached to every request of the guarded routes.
struct JwtSecret {
    std::string secret;
};

// Who is calling, after a successful token check.
struct AuthClaims {
    std::string user_id;  // never empty
    std::string email;    // empty when the token has none
    bool operator==(const AuthClaims&) const = default;
};

// A request limit: at most `max_requests` admitted per key in each fixed
// `window`; a refused request does not count. Copies share one table. The
// sign-in routes each have their own; with `key_by_email` the lower-cased
// "email" member of the JSON body is part of the key, so one address used
// up does not lock out another.
struct RateLimiter {
    struct Entry {
        std::uint32_t count = 0;
        std::chrono::steady_clock::time_point window_start;
    };
    struct Table {
        std::mutex mu;
        std::map<std::string, Entry> clients;
    };

    std::chrono::steady_clock::duration window = std::chrono::seconds(60);
    std::shared_ptr<Table> clients = std::make_shared<Table>();
    std::uint32_t max_requests = 10;
    bool key_by_email = false;
};

// Counts one request under `key` when the window still has room; false
// (and nothing counted) when it has not.
bool rate_limit_admit(const RateLimiter& limiter, const std::string& key);

// Verifies an access token against the secret: the caller's identity, or an error.
using TokenValidator = std::function<types::Result<AuthClaims>(std::string_view token, std::string_view secret)>;

// A stage that leaves `value` on the request under `name`, then goes on.
template <class T>
Stage attach_extension(std::string_view name, T value) {
    return [name = std::string(name), value = std::move(value)](net::Request& req, const NextFn& next) {
        req.set_extension(name, value);
        return next(req);
    };
}

// The bearer-token check: 401 {"error": ...} or AuthClaims attached and on
// to `next`. Verifies against the JwtSecret that an outer stage attached;
// without a verifier every token is refused.
net::Response auth_middleware(const TokenValidator& validate, net::Request& req, const NextFn& next);

// The bearer-token check only when the request carries an Authorization
// header: without one it goes on with no claims (the own-account reads and
// changes then act as the local user); with one it is checked as above. A
// remote request is always checked.
net::Response optional_auth_middleware(const TokenValidator& validate, net::Request& req, const NextFn& next);

// The sign-in limit: 429 {"error":"rate limit exceeded, try again later"}
// past the limit of the RateLimiter an outer stage attached; without one the
// request passes unchanged.
net::Response rate_limit_middleware(net::Request& req, const NextFn& next);

// The 429 answer of a refused request.
net::Response rate_limited_response();

// The claims a token check attached, or null.
const AuthClaims* auth_claims(const net::Request& req);
// For the guarded handlers: the claims, or a plain-text 500 naming the
// missing value.
Extracted<AuthClaims> require_auth_claims(const net::Request& req);

}  // namespace orvo::server
