/*
 * Decides whether first-run setup is done and turns the local user into the first administrator.
 * Completion is read from a marker file or, failing that, from the local user's profile. Creating
 * the administrator checks the password rule and existing accounts, hashes the password, then
 * repeats the account check inside a write transaction that fills or recreates the local row.
 * Tokens are issued only after that transaction has been committed.
 */
#include "server/accounts/setup_service.h"

#include "auth/tokens.h"
#include "auth/users.h"
#include "config/data_dir.h"
#include "db/profile_queries.h"
#include "db/query_calls.h"

namespace orvo::server {

namespace {

using types::CoreError;
using types::Result;

// Shared by the several places in create_admin that refuse, so they all give the same message.
CoreError admin_exists() { return CoreError::validation("Admin user already exists"); }

}  // namespace

bool SetupService::is_complete() const {
    // A marker that cannot be read is not an error here; the profile query then decides.
    if (auto marker = config::is_setup_complete(); marker && *marker) return true;
    auto done = db::query_opt_on(*store_, "SELECT onboarding_completed FROM user_profiles WHERE user_id = ?1",
                                 {local_user_id_}, [](const db::Row& row) { return row.get_opt_i64(0); });
    // Four conditions in order: the query worked, a row exists, the column is not null, and its
    // value is not 0. A stored 1 gives true, while a null or a missing row gives false.
    return done && *done && **done && ***done != 0;
}

Result<std::string> SetupService::create_admin(std::string_view email, std::string_view password,
                                               std::string_view name) const {
    if (auto rule = auth::check_password_rule(password); !rule) return std::unexpected(std::move(rule.error()));
    if (local_user_id_.empty()) return std::unexpected(admin_exists());
    // An early look without the lock: when an administrator with a password already exists, the
    // request ends before the costly hashing.
    auto admins = db::query_one_on(*store_, "SELECT COUNT(*) FROM users WHERE role = 'admin' AND password_hash <> ''",
                                   {}, [](const db::Row& row) { return row.get_i64(0); });
    if (!admins) return std::unexpected(std::move(admins.error()));
    if (*admins > 0) return std::unexpected(admin_exists());
    // Hashing is slow by design, so it happens before the transaction; inside it, the write lock
    // would block other writers meanwhile.
    auto hash = auth::hash_password(password);
    if (!hash) return std::unexpected(std::move(hash.error()));
    {
        // The block ends the transaction and gives up the connection before tokens are generated,
        // which works through the store again.
        auto conn = db::get_conn(*store_);
        if (!conn) return std::unexpected(std::move(conn.error()));
        auto tx = db::Transaction::begin_immediate(**conn);
        if (!tx) return std::unexpected(db::db_error(tx.error()));
        // Checked again under the write lock: of two requests only one claims.
        auto again = (*conn)->query_one("SELECT COUNT(*) FROM users WHERE role = 'admin' AND password_hash <> ''", {},
                                        [](const db::Row& row) { return row.get_i64(0); });
        if (!again) return std::unexpected(db::db_error(again.error()));
        if (*again > 0) return std::unexpected(admin_exists());
        auto taken = (*conn)->query_one("SELECT COUNT(*) FROM users WHERE LOWER(email) = LOWER(?1) AND id <> ?2",
                                        {email, local_user_id_}, [](const db::Row& row) { return row.get_i64(0); });
        if (!taken) return std::unexpected(db::db_error(taken.error()));
        if (*taken > 0) return std::unexpected(CoreError::email_exists());
        // Three outcomes follow: no row means insert, an empty hash means the row can be claimed,
        // and any other hash means it already belongs to someone.
        auto local = (*conn)->query_opt("SELECT password_hash FROM users WHERE id = ?1", {local_user_id_},
                                        [](const db::Row& row) { return row.get_string(0); });
        if (!local) return std::unexpected(db::db_error(local.error()));
        db::DbResult<std::uint64_t> w = std::uint64_t{0};
        if (!*local) {
            // The local user's row is gone (its account was deleted): it is
            // made again under the same id.
            w = (*conn)->execute(
                "INSERT INTO users (id, email, password_hash, name, role, created_at, updated_at) "
                "VALUES (?1, ?2, ?3, ?4, 'admin', strftime('%s','now'), strftime('%s','now'))",
                {local_user_id_, email, *hash, name});
        } else if ((*local)->empty()) {
            // The WHERE clause repeats the empty-hash condition, so this statement cannot
            // overwrite a password. The verified flag is cleared because the address may be a new
            // one.
            w = (*conn)->execute(
                "UPDATE users SET email = ?2, password_hash = ?3, name = ?4, role = 'admin', email_verified = 0, "
                "updated_at = strftime('%s','now') WHERE id = ?1 AND password_hash = ''",
                {local_user_id_, email, *hash, name});
        } else {
            return std::unexpected(admin_exists());
        }
        if (!w) {
            // The unique constraint can still object after the check above; that case is reported
            // as a taken address and not as a database error.
            if (auth::is_unique_email_violation(w.error())) return std::unexpected(CoreError::email_exists());
            return std::unexpected(db::db_error(w.error()));
        }
        // Leaves an existing preferences row as it is and adds one only when the user has none.
        if (auto p = (*conn)->execute("INSERT OR IGNORE INTO user_preferences (user_id) VALUES (?1)", {local_user_id_});
            !p)
            return std::unexpected(db::db_error(p.error()));
        // The account and preferences become permanent together here; each earlier return leaves
        // without committing.
        if (auto c = tx->commit(); !c) return std::unexpected(db::db_error(c.error()));
    }
    auto pair = auth::generate_tokens(*auth_, *store_, local_user_id_, email);
    if (!pair) return std::unexpected(std::move(pair.error()));
    return std::move(pair->token);
}

Result<void> SetupService::complete() const {
    auto n = db::query_one_on(*store_, "SELECT COUNT(*) FROM users WHERE id = ?1", {local_user_id_},
                              [](const db::Row& row) { return row.get_i64(0); });
    // A failed count gets the same answer as a missing user, so the marker is written only after
    // the row has been seen.
    if (!n || *n == 0) return std::unexpected(CoreError::validation("Create an admin user first"));
    if (auto r = config::mark_setup_complete(); !r) return std::unexpected(CoreError::config(r.error().to_string()));
    return {};
}

}  // namespace orvo::server
