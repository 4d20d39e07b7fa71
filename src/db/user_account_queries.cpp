/*
 * Counts accounts, finds one by id or e-mail address and stores a new password hash. Both lookups
 * put their own WHERE clause behind one shared column list and pass the row to the same reader, so
 * list and reader must change together. The token generation is not part of that row and has its
 * own query.
 */
#include "db/user_account_queries.h"

#include "db/query_calls.h"

namespace orvo::db {

using types::Result;

namespace {

// `user_from_row` reads by position, so a column put in the middle shifts the index of each one
// after it. The trailing space keeps the appended WHERE apart from the table name.
constexpr std::string_view k_select_users =
    "SELECT id, email, password_hash, name, avatar_url, email_verified, email_verify_token, email_verify_expires, "
    "password_reset_token, password_reset_expires, created_at, updated_at, role FROM users ";

}  // namespace

DbResult<UserRow> user_from_row(const Row& row) {
    RowReader r(row);
    UserRow u;
    u.id = r.string(0);
    u.email = r.string(1);
    u.password_hash = r.string(2);
    u.name = r.string(3);
    u.avatar_url = r.opt_string(4);
    u.email_verified = r.i64(5);
    u.email_verify_token = r.opt_string(6);
    u.email_verify_expires = r.opt_i64(7);
    u.password_reset_token = r.opt_string(8);
    u.password_reset_expires = r.opt_i64(9);
    u.created_at = r.i64(10);
    u.updated_at = r.i64(11);
    u.role = r.string(12);
    // No read above is checked on its own; the result comes from `finish`, which has to stay the
    // last step.
    return r.finish(std::move(u));
}

Result<std::int64_t> count_users(const Store& store) {
    return query_one_on(store, "SELECT COUNT(*) FROM users", {}, [](const Row& row) { return row.get_i64(0); });
}

Result<std::optional<UserRow>> get_user_by_id(const Store& store, std::string_view id) {
    static const std::string sql = std::string(k_select_users) + "WHERE id = ?1";
    return query_opt_on(store, sql, {id}, user_from_row);
}

Result<std::optional<UserRow>> get_user_by_email(const Store& store, std::string_view email) {
    static const std::string sql = std::string(k_select_users) + "WHERE LOWER(email) = LOWER(?1)";
    return query_opt_on(store, sql, {email}, user_from_row);
}

Result<std::optional<std::int64_t>> get_token_generation(const Store& store, std::string_view id) {
    return query_opt_on(store, "SELECT token_generation FROM users WHERE id = ?1", {id},
                        [](const Row& row) { return row.get_i64(0); });
}

Result<void> update_user_password(const Store& store, std::string_view id, std::string_view password_hash) {
    // The shared columns are spliced in as SQL text, so they must hold no placeholder of their
    // own: ?1 and ?2 are already taken by the id and the hash.
    static const std::string sql =
        "UPDATE users SET password_hash = ?2, " + std::string(k_password_changed_columns) + " WHERE id = ?1";
    return execute_on(store, sql, {id, password_hash});
}

}  // namespace orvo::db
