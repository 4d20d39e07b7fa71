/*
 * Turns the claims that the sign-in code reads from an access token into AuthClaims, with or
 * without a look at the store, and passes its errors on.
 */
#include "server/http/middleware_token.h"

#include "auth/tokens.h"

namespace orvo::server {

types::Result<AuthClaims> validate_access_token(std::string_view token, std::string_view secret) {
    auto claims = auth::validate_token(token, secret);
    if (!claims) return std::unexpected(claims.error());
    return AuthClaims{claims->user_id, claims->email};
}

TokenValidator user_token_validator(std::shared_ptr<const db::Store> store) {
    // The closure shares ownership of the store, keeping it alive as long as the validator.
    return [store = std::move(store)](std::string_view token, std::string_view secret) -> types::Result<AuthClaims> {
        auto claims = auth::validate_user_token(*store, token, secret);
        if (!claims) return std::unexpected(claims.error());
        return AuthClaims{claims->user_id, claims->email};
    };
}

}  // namespace orvo::server
