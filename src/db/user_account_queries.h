#pragma once
// The accounts of `users` as the account handlers read and change them:
// count, lookups by id and by e-mail address, and the new password hash.
// Hashes and tokens are stored and returned as the handlers give them.
// Time stamps are integer Unix seconds. (The local user is made by
// `ensure_local_user`, profile_queries.h.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

// One row of `users`, read by position 0 to 12 in field order.
struct UserRow {
    std::string id;
    std::string email;
    std::string password_hash;
    std::string name;
    std::optional<std::string> avatar_url;
    std::int64_t email_verified = 0;
    std::optional<std::string> email_verify_token;
    std::optional<std::int64_t> email_verify_expires;
    std::optional<std::string> password_reset_token;
    std::optional<std::int64_t> password_reset_expires;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::string role;  // "user" or "admin"

    bool operator==(const UserRow&) const = default;
};

DbResult<UserRow> user_from_row(const Row& row);

types::Result<std::int64_t> count_users(const Store& store);
types::Result<std::optional<UserRow>> get_user_by_id(const Store& store, std::string_view id);
// ASCII case ignored on both sides.
types::Result<std::optional<UserRow>> get_user_by_email(const Store& store, std::string_view email);
// The generation of the user's access tokens; none for an unknown user.
types::Result<std::optional<std::int64_t>> get_token_generation(const Store& store, std::string_view id);
// What a password change sets beside the new hash: the pending reset is
// void and every access token issued before it stops working.
inline constexpr std::string_view k_password_changed_columns =
    "password_reset_token = NULL, password_reset_expires = NULL, token_generation = token_generation + 1, "
    "updated_at = strftime('%s','now')";
// Stores the hash, voids a pending password reset and the access tokens
// issued before.
types::Result<void> update_user_password(const Store& store, std::string_view id, std::string_view password_hash);

}  // namespace orvo::db
