#pragma once
// The token verifier of the own-account routes: the HS256 access-token
// check of the sign-in code (src/auth). Lives apart so that only a program
// that links the sign-in code pulls it in.
#include <memory>

#include "server/http/middleware.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

// The token alone: signature and expiry.
types::Result<AuthClaims> validate_access_token(std::string_view token, std::string_view secret);

// The token and its user's token generation in `store`: a token issued
// before the user's last password change or reset is refused.
TokenValidator user_token_validator(std::shared_ptr<const db::Store> store);

}  // namespace orvo::server
