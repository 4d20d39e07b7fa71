#pragma once
// Access tokens (HS256 JSON Web Tokens naming the signed-in user), refresh
// tokens, and the random and hashing helpers the sign-in flows share.
//
//   auto pair = auth::generate_tokens(state.config.Auth, *state.store, user.id, user.email);
//   auto claims = auth::validate_token(bearer, state.config.Auth.AccessSecret);
//   if (!claims) return 401;
//
// A blank secret, or the configuration template's placeholder, never signs
// or accepts a token.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::auth {

using types::CoreError;
using types::Result;

struct TokenPair {
    std::string token;          // the signed access token ("token")
    std::string refresh_token;  // 64 lower-case hex digits ("refreshToken")
    std::int64_t expires_at = 0;  // the access token's "exp" ("expiresAt")
    bool operator==(const TokenPair&) const = default;
};

struct TokenClaims {
    std::string user_id;  // "sub", else "userId"; never empty
    std::string email;
    std::string name;
    std::string iss;
    std::int64_t exp = 0;
    std::int64_t iat = 0;
    // The user's token generation when it was issued ("gen"; 0 when absent).
    std::int64_t generation = 0;
    bool operator==(const TokenClaims&) const = default;
};

// The fixed header {"typ":"JWT","alg":"HS256"} in base64url.
inline constexpr std::string_view kAccessTokenHeader = "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9";
// Seconds an expired token is still accepted.
inline constexpr std::int64_t kExpiryLeewaySecs = 60;

// Signs an access token with the payload {"email","exp","iat","userId"} in
// that order, and "gen" after "exp" when `generation` is not 0. Internal
// "failed to sign token: ..." for an unusable secret.
Result<std::string> encode_access_token(std::string_view user_id, std::string_view email, std::int64_t iat,
                                        std::int64_t exp, std::string_view secret, std::int64_t generation = 0);

// Issues an access token carrying the user's current token generation and a
// refresh token, and stores the refresh token's hash (table refresh_tokens)
// with its expiry. A database failure is passed on; the tokens are then
// discarded.
Result<TokenPair> generate_tokens(const config::AuthConfig& auth, const db::Store& store, std::string_view user_id,
                                  std::string_view email);

// Checks an access token: HS256 only, the signature, "exp" present and
// numeric and not more than 60 seconds past, no "aud". Any failure, and a
// blank or placeholder secret, is InvalidToken.
Result<TokenClaims> validate_token(std::string_view token, std::string_view secret);

// validate_token, and the token's generation must be its user's current one
// (users.token_generation; 0 for a user without a row): a token issued
// before a password change or reset is InvalidToken. A database failure is
// passed on.
Result<TokenClaims> validate_user_token(const db::Store& store, std::string_view token, std::string_view secret);

// 64 lower-case hex digits from 32 random bytes (refresh and reset tokens).
std::string random_hex_token();
// 32 lower-case hex digits from 16 random bytes (row and user ids).
std::string random_hex_id();
// SHA-256 of the text as 64 lower-case hex digits.
std::string sha256_hex(std::string_view text);

// For logs: the expiry, with both tokens redacted.
std::string debug_string(const TokenPair& pair);

}  // namespace orvo::auth
