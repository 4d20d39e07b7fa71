/*
 * Checks credentials and one-use tokens against the user tables and issues token pairs. A token
 * that arrives is hashed first, and the hash is what the queries compare. login and refresh both
 * finish in auth::generate_tokens, while register_account leaves the new pair to
 * auth::create_user. forgot stores the hash that reset later looks for, and reset deletes the
 * refresh tokens that refresh would otherwise accept. A token that matches no row gives an
 * invalid-token error, kept apart from a failed query, which passes on its own error.
 */
#include "server/accounts/auth_service.h"

#include <string>

#include "auth/users.h"
#include "core/log_result.h"
#include "core/time.h"
#include "db/query_calls.h"
#include "db/user_account_queries.h"

namespace orvo::server {

namespace {

using types::CoreError;
using types::Result;

const core::Logger& log() {
    static const core::Logger l("orvo_server::auth");
    return l;
}

// A hash of a random text that no one knows, made once: verifying an
// unknown address against it takes as long as verifying a real account.
const std::string& dummy_hash() {
    // The lambda runs once, on first use, and C++ makes other threads that arrive meanwhile wait
    // for it, so all callers see the same hash.
    static const std::string hash = [] {
        auto h = auth::hash_password(auth::random_hex_token());
        return h ? *h : std::string();
    }();
    return hash;
}

}  // namespace

// The comparison leaves out accounts with an empty hash, and in SQL also those whose hash is NULL,
// since NULL <> '' is not true.
Result<std::int64_t> count_password_accounts(const db::Store& store) {
    return db::query_one_on(store, "SELECT COUNT(*) FROM users WHERE password_hash <> ''", {},
                            [](const db::Row& row) { return row.get_i64(0); });
}

Result<auth::TokenPair> AuthService::login(std::string_view email, std::string_view password) const {
    // The answer has two layers: the Result fails when the query does, and the optional inside it
    // is empty when no account has the address.
    auto user = db::get_user_by_email(*store_, email);
    if (!user) return std::unexpected(std::move(user.error()));
    if (!*user) {
        (void)auth::verify_password(password, dummy_hash());
        return std::unexpected(CoreError::invalid_credentials());
    }
    auto ok = auth::verify_password(password, (*user)->password_hash);
    // A verification that fails to run is answered like a wrong password, so the caller cannot
    // tell the two apart.
    if (!ok || !*ok) return std::unexpected(CoreError::invalid_credentials());
    return auth::generate_tokens(*auth_, *store_, (*user)->id, (*user)->email);
}

Result<auth::TokenPair> AuthService::register_account(std::string_view email, std::string_view password,
                                                      std::string_view name) const {
    // The rule is tested before create_user is called, so a refused password leaves no account
    // behind.
    if (auto rule = auth::check_password_rule(password); !rule) return std::unexpected(std::move(rule.error()));
    return auth::create_user(*auth_, *store_, email, password, name);
}

Result<auth::TokenPair> AuthService::refresh(std::string_view refresh_token) const {
    // Checking and using up the token is one statement: of two refreshes
    // with the same token only one gets a row back.
    auto user_id =
        db::query_opt_on(*store_,
                         "DELETE FROM refresh_tokens WHERE token_hash = ?1 "
                         "AND expires_at > strftime('%s','now') RETURNING user_id",
                         {auth::sha256_hex(refresh_token)}, [](const db::Row& row) { return row.get_string(0); });
    // Once a row came back the old token is spent, even if loading the user or issuing the new
    // pair fails below.
    if (!user_id) return std::unexpected(std::move(user_id.error()));
    if (!*user_id) return std::unexpected(CoreError::invalid_token());
    auto user = db::get_user_by_id(*store_, **user_id);
    if (!user) return std::unexpected(std::move(user.error()));
    if (!*user) return std::unexpected(CoreError::user_not_found());
    return auth::generate_tokens(*auth_, *store_, (*user)->id, (*user)->email);
}

void AuthService::forgot(std::string_view email) const {
    auto user = db::get_user_by_email(*store_, email);
    // A failed query and an unknown address both end here in silence, since the method has no
    // result to report them with.
    if (!user || !*user) return;
    const std::string token = auth::random_hex_token();
    // A new request overwrites the earlier hash, so only the newest token can match. The expiry is
    // in Unix seconds: a token issued at 1000 gets 1000 + 3600 = 4600, and as reset asks for an
    // expiry greater than now, 4599 is the last second it works.
    core::warn_if_failed(
        log(), "failed to store password reset token",
        db::execute_on(*store_,
                       "UPDATE users SET password_reset_token = ?2, password_reset_expires = ?3, "
                       "updated_at = strftime('%s','now') WHERE id = ?1",
                       {(*user)->id, auth::sha256_hex(token), core::now_unix() + k_account_token_lifetime_secs}));
}

Result<void> AuthService::reset(std::string_view token, std::string_view password) const {
    // The password is judged before the token is touched, so after a refusal the same token can be
    // tried again with a better password.
    if (auto rule = auth::check_password_rule(password); !rule) return rule;
    const std::string token_hash = auth::sha256_hex(token);
    {
        // A token that cannot work is refused before the bcrypt work.
        auto live = db::query_opt_on(*store_,
                                     "SELECT id FROM users WHERE password_reset_token = ?1 "
                                     "AND password_reset_expires > strftime('%s','now')",
                                     {token_hash}, [](const db::Row& row) { return row.get_string(0); });
        if (!live) return std::unexpected(std::move(live.error()));
        if (!*live) return std::unexpected(CoreError::invalid_token());
    }
    // The slow hashing is done before the transaction begins; inside it, SQLite's write lock would
    // be held for the whole bcrypt run and block other writers.
    auto hash = auth::hash_password(password);
    if (!hash) return std::unexpected(std::move(hash.error()));
    auto conn = db::get_conn(*store_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // An immediate transaction takes the write lock at once. The new password and the removal of
    // the refresh tokens take effect together at the commit, and the error returns below leave
    // before reaching it.
    auto tx = db::Transaction::begin_immediate(**conn);
    if (!tx) return std::unexpected(db::db_error(tx.error()));
    // The token is tested again here because the first check ran outside this transaction: during
    // the hashing it may have expired or been used by another request. This second test is the one
    // that decides.
    static const std::string set_password =
        "UPDATE users SET password_hash = ?2, " + std::string(db::k_password_changed_columns) +
        " WHERE password_reset_token = ?1 AND password_reset_expires > strftime('%s','now') RETURNING id";
    auto user_id = (*conn)->query_opt(set_password, {token_hash, *hash},
                                      [](const db::Row& row) { return row.get_string(0); });
    if (!user_id) return std::unexpected(db::db_error(user_id.error()));
    if (!*user_id) return std::unexpected(CoreError::invalid_token());
    // Without this, a holder of an old refresh token could go on renewing access after the
    // password changed. An account that has no refresh tokens deletes nothing, which is no error.
    if (auto d = (*conn)->execute("DELETE FROM refresh_tokens WHERE user_id = ?1", {**user_id}); !d)
        return std::unexpected(db::db_error(d.error()));
    if (auto c = tx->commit(); !c) return std::unexpected(db::db_error(c.error()));
    return {};
}

Result<void> AuthService::verify(std::string_view token) const {
    // One statement tests the token, marks the account and clears the token. A second call with
    // the same token then compares its hash with NULL, matches no row and gets the invalid-token
    // error.
    auto user_id = db::query_opt_on(*store_,
                                    "UPDATE users SET email_verified = 1, email_verify_token = NULL, "
                                    "email_verify_expires = NULL, updated_at = strftime('%s','now') "
                                    "WHERE email_verify_token = ?1 AND email_verify_expires > strftime('%s','now') "
                                    "RETURNING id",
                                    {auth::sha256_hex(token)}, [](const db::Row& row) { return row.get_string(0); });
    if (!user_id) return std::unexpected(std::move(user_id.error()));
    if (!*user_id) return std::unexpected(CoreError::invalid_token());
    return {};
}

bool AuthService::requires_setup() const {
    auto n = count_password_accounts(*store_);
    // The order of the test matters: the count may be read only once `n` is known to hold one.
    return !n || *n == 0;
}

}  // namespace orvo::server
