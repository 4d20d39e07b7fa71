/*
 * Guards routes with a bearer-token check and a per-client request count. Both stages read values
 * left on the request (the secret, the limiter), so the stages that attach those must run further
 * out. A passed token check leaves the claims on the request, where handlers pick them up through
 * auth_claims or require_auth_claims.
 */
#include "server/http/middleware.h"

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/text.h"

namespace orvo::server {

namespace {

bool visible_ascii(std::string_view s) {
    for (unsigned char c : s) {
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    return true;
}

net::Response unauthorized(std::string_view message) { return error_json_response(401, message); }

}  // namespace

net::Response auth_middleware(const TokenValidator& validate, net::Request& req, const NextFn& next) {
    const auto* secret = req.extension<JwtSecret>(kJwtSecretExtension);
    auto header = req.headers.get("authorization");
    if (!header || !visible_ascii(*header)) return unauthorized("missing authorization header");
    auto value = *header;
    auto space = value.find(' ');
    // The scheme matches in any letter case. Only the first space splits the header, so any
    // further spaces stay part of the token.
    if (space == std::string_view::npos || !net::iequals(value.substr(0, space), "Bearer")) {
        return unauthorized("invalid authorization header format");
    }
    auto token = value.substr(space + 1);
    // Calling an empty std::function throws, so the verifier is tested before use; a missing or
    // empty secret gets the same 401 as a bad token.
    if (!validate || !secret || secret->secret.empty()) return unauthorized("invalid token");
    auto claims = validate(token, secret->secret);
    if (!claims || claims->user_id.empty()) return unauthorized("invalid token");
    req.set_extension(std::string(kAuthClaimsExtension), std::move(*claims));
    return next(req);
}

net::Response optional_auth_middleware(const TokenValidator& validate, net::Request& req, const NextFn& next) {
    // Only a local caller may act as the local user.
    if (!req.headers.get("authorization") && !req.remote) return next(req);
    return auth_middleware(validate, req, next);
}

bool rate_limit_admit(const RateLimiter& limiter, const std::string& key) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lk(limiter.clients->mu);
    // A known key keeps its entry; a new one starts at count 0 with its window opening now.
    auto [it, fresh] = limiter.clients->clients.try_emplace(key, RateLimiter::Entry{0, now});
    auto& entry = it->second;
    // The clock is read before the lock, so another thread may already have stored a later
    // window_start; that counts as no time passed.
    auto passed = now < entry.window_start ? std::chrono::steady_clock::duration::zero() : now - entry.window_start;
    if (passed >= limiter.window) {
        entry.window_start = now;
        entry.count = 0;
    }
    // With max_requests 10, counts 0 to 9 are admitted and the eleventh request is refused until
    // the window has run out.
    if (entry.count >= limiter.max_requests) return false;
    ++entry.count;
    return true;
}

net::Response rate_limited_response() { return error_json_response(429, "rate limit exceeded, try again later"); }

net::Response rate_limit_middleware(net::Request& req, const NextFn& next) {
    const auto* limiter = req.extension<RateLimiter>(kRateLimiterExtension);
    if (!limiter) return next(req);
    std::string key = req.peer_address.empty() ? std::string("127.0.0.1") : req.peer_address;
    if (limiter->key_by_email) {
        // A body that does not parse, or has no "email" string, is counted under the peer address
        // alone.
        auto body = core::parse_json_strict(req.body);
        if (body) {
            if (auto email = BodyMembers(*body).string("email")) key += "|" + core::ascii_lowercase(*email);
        }
    }
    if (!rate_limit_admit(*limiter, key)) return rate_limited_response();
    return next(req);
}

const AuthClaims* auth_claims(const net::Request& req) { return req.extension<AuthClaims>(kAuthClaimsExtension); }

Extracted<AuthClaims> require_auth_claims(const net::Request& req) {
    if (const auto* c = auth_claims(req)) return *c;
    return std::unexpected(rejection(500, "Missing request extension: AuthClaims was not attached to this request "
                                          "(is the route behind the token check?)"));
}

}  // namespace orvo::server
