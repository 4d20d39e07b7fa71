#pragma once
// The token verifier of the own-account routes: the HS256 access-token
// check of the sign-in code (src/auth). Lives apart so that only a program
// that links the sign-in code pulls it in.
#include "server/http/middleware.h"

namespace orvo::server {

types::Result<AuthClaims> validate_access_token(std::string_view token, std::string_view secret);

}  // namespace orvo::server
