#pragma once
// Local user accounts and their bcrypt password hashes.
//
//   auto pair = auth::create_user(state.config.Auth, *state.store, email, password, name);
//   if (!pair && pair.error().is(CoreError::Kind::EmailExists)) ...
//   auto ok = auth::verify_password(password, user.password_hash);  // error: treat as no
#include <expected>
#include <string>
#include <string_view>

#include "auth/tokens.h"
#include "db/statement.h"

namespace orvo::auth {

// Creates the account (unless one with the same address, ignoring ASCII
// case, exists: EmailExists) with its default preferences, in one
// transaction, then signs the new user in.
Result<TokenPair> create_user(const config::AuthConfig& auth, const db::Store& store, std::string_view email,
                              std::string_view password, std::string_view name);

// bcrypt, version 2b, cost 12, a fresh 16-byte salt: the 60-character
// "$2b$12$..." text. Only the first 72 bytes of the password count.
Result<std::string> hash_password(std::string_view password);

// Whether `password` matches a bcrypt hash of version 2a, 2b, 2x or 2y and
// cost 4 to 31. A stored text that is no such hash (the empty text
// included) is an error, which callers treat as a wrong password.
std::expected<bool, std::string> verify_password(std::string_view password, std::string_view stored_hash);

inline constexpr int kBcryptCost = 12;

// The rule for a password that is being set (registration, change, reset):
// 8 to 72 bytes (what bcrypt reads) and no NUL byte (where it would stop).
// Validation "password must be 8 to 72 bytes without NUL" otherwise.
Result<void> check_password_rule(std::string_view password);

// Whether a failed statement broke the unique address of `users`.
bool is_unique_email_violation(const db::DbError& err);

}  // namespace orvo::auth
