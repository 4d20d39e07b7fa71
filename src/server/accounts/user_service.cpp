/*
 * Reads and changes one user's rows in users, user_profiles and user_preferences, each call naming
 * the user by id. Plain reads take a pooled connection, while the changes of several statements
 * run in db::in_transaction and hand its connection to the helpers below, so all their statements
 * commit or roll back together. Profile and preferences rows may not exist yet, so each change to
 * them first inserts an empty row and then updates it. The change calls that return a row read it
 * back on the same connection before the transaction ends, so the caller gets the stored state.
 */
#include "server/accounts/user_service.h"

#include <array>
#include <utility>

#include "auth/users.h"
#include "core/json_record.h"
#include "core/text.h"
#include "db/query_calls.h"
#include "db/user_account_queries.h"

namespace orvo::server {

namespace {

using types::CoreError;
using types::Result;

// Has to run before an UPDATE of user_profiles: an UPDATE that matches no row succeeds without
// writing, so the change would be lost for a user with no profile. OR IGNORE leaves an existing
// row alone, its created_at included.
constexpr std::string_view k_ensure_profile =
    "INSERT OR IGNORE INTO user_profiles (user_id, created_at, updated_at) VALUES (?1, unixepoch(), unixepoch())";

// Pairs an optional field of ProfileChange with the column it is stored in, so one loop can write
// all the text columns. A new text field needs its entry in the table below, or change_profile
// will ignore it.
struct TextColumn {
    std::optional<std::string> ProfileChange::*member;
    std::string_view column;
};

// Column names in the statements come from here only.
constexpr std::array<TextColumn, 10> k_profile_texts{{
    {&ProfileChange::display_name, "display_name"},
    {&ProfileChange::bio, "bio"},
    {&ProfileChange::location, "location"},
    {&ProfileChange::timezone, "timezone"},
    {&ProfileChange::occupation, "occupation"},
    {&ProfileChange::interests, "interests"},
    {&ProfileChange::communication_style, "communication_style"},
    {&ProfileChange::goals, "goals"},
    {&ProfileChange::context, "context"},
    {&ProfileChange::account_type, "account_type"},
}};

// The statement is put together once, on the first call, and reused. A missing row is an empty
// optional inside a successful result, not an error.
Result<std::optional<db::UserProfile>> read_profile(db::Connection& conn, std::string_view user_id) {
    static const std::string sql = std::string(db::k_user_profile_select) + " WHERE user_id = ?1";
    return db::lift(conn.query_opt(sql, {user_id}, db::user_profile_from_row));
}

Result<std::optional<db::UserPreferences>> read_preferences(db::Connection& conn, std::string_view user_id) {
    static const std::string sql = std::string(db::k_user_preferences_select) + " WHERE user_id = ?1";
    return db::lift(conn.query_opt(sql, {user_id}, db::user_preferences_from_row));
}

// Reads on the connection it is given, so inside change_account it sees that transaction's own
// uncommitted UPDATE.
Result<std::optional<db::UserRow>> read_user(db::Connection& conn, std::string_view user_id) {
    return db::lift(conn.query_opt(
        "SELECT id, email, password_hash, name, avatar_url, email_verified, email_verify_token, email_verify_expires, "
        "password_reset_token, password_reset_expires, created_at, updated_at, role FROM users WHERE id = ?1",
        {user_id}, db::user_from_row));
}

// Reduces a statement to success or a database error. The result of a successful execute is
// dropped, so an UPDATE or DELETE that matches no row also counts as success here.
Result<void> run(db::Connection& conn, std::string_view sql, std::initializer_list<db::Param> params) {
    auto r = conn.execute(sql, params);
    if (!r) return std::unexpected(db::db_error(r.error()));
    return {};
}

// Shared by the profile and the preferences change, since both may carry the onboarding flag. It
// makes sure of the profile row itself because change_preferences has only created the preferences
// row by then. Its two statements rely on the caller's transaction to stand or fall together.
Result<void> set_profile_flag(db::Connection& conn, std::string_view user_id, bool done) {
    if (auto r = run(conn, k_ensure_profile, {user_id}); !r) return r;
    return run(conn, "UPDATE user_profiles SET onboarding_completed = ?1, updated_at = unixepoch() WHERE user_id = ?2",
               {done ? 1 : 0, user_id});
}

}  // namespace

// Keeps two failures apart: the outer check passes on a store error, the inner one turns an empty
// optional into UserNotFound.
Result<db::UserRow> UserService::account(std::string_view user_id) const {
    auto user = db::get_user_by_id(*store_, user_id);
    if (!user) return std::unexpected(std::move(user.error()));
    if (!*user) return std::unexpected(CoreError::user_not_found());
    return std::move(**user);
}

Result<db::UserRow> UserService::change_account(std::string_view user_id, const AccountChange& change) const {
    return db::in_transaction(*store_, [&](db::Connection& conn) -> Result<db::UserRow> {
        auto before = read_user(conn, user_id);
        if (!before) return std::unexpected(std::move(before.error()));
        if (!*before) return std::unexpected(CoreError::user_not_found());
        // False when no address is sent. Both sides are compared in ASCII lower case, so changing
        // only the case of letters stores the new spelling but keeps the verified flag.
        const bool new_address =
            change.email && core::ascii_lowercase(*change.email) != core::ascii_lowercase((*before)->email);
        // An absent field binds NULL and COALESCE then keeps the column. An empty string is not
        // NULL, so it is stored and replaces the old value.
        auto r = conn.execute(
            "UPDATE users SET\n"
            "                name = COALESCE(?2, name),\n"
            "                email = COALESCE(?3, email),\n"
            "                avatar_url = COALESCE(?4, avatar_url),\n"
            "                email_verified = CASE WHEN ?5 THEN 0 ELSE email_verified END,\n"
            "                updated_at = strftime('%s','now')\n"
            "             WHERE id = ?1",
            {user_id, change.name, change.email, change.avatar_url, new_address});
        // The unique constraint on the address decides whether it is taken, so no separate lookup
        // is made beforehand. Only that violation becomes EmailExists; other failures stay
        // database errors.
        if (!r) {
            if (auth::is_unique_email_violation(r.error())) return std::unexpected(CoreError::email_exists());
            return std::unexpected(db::db_error(r.error()));
        }
        auto after = read_user(conn, user_id);
        if (!after) return std::unexpected(std::move(after.error()));
        if (!*after) return std::unexpected(CoreError::user_not_found());
        return std::move(**after);
    });
}

Result<void> UserService::delete_account(std::string_view user_id) const {
    return db::execute_on(*store_, "DELETE FROM users WHERE id = ?1", {user_id});
}

// The checks run from cheap to costly: the rule for the new password needs no database, then the
// row is read, then the current password is verified. Nothing is written until all of them have
// passed.
Result<void> UserService::change_password(std::string_view user_id, std::string_view current,
                                          std::string_view replacement) const {
    if (auto rule = auth::check_password_rule(replacement); !rule) return rule;
    auto user = account(user_id);
    if (!user) return std::unexpected(std::move(user.error()));
    auto ok = auth::verify_password(current, user->password_hash);
    // An error while verifying gets the same answer as a wrong password, so the caller cannot tell
    // the two apart.
    if (!ok || !*ok) return std::unexpected(CoreError::invalid_credentials());
    // Hashing is slow by design, so it is done before the transaction opens and does not hold the
    // write open.
    auto hash = auth::hash_password(replacement);
    if (!hash) return std::unexpected(std::move(hash.error()));
    static const std::string set_password =
        "UPDATE users SET password_hash = ?2, " + std::string(db::k_password_changed_columns) + " WHERE id = ?1";
    // The new hash and the removal of the refresh tokens commit together. If the DELETE fails, the
    // old password stays in force.
    return db::in_transaction(*store_, [&](db::Connection& conn) -> Result<void> {
        if (auto r = run(conn, set_password, {user_id, *hash}); !r)
            return r;
        return run(conn, "DELETE FROM refresh_tokens WHERE user_id = ?1", {user_id});
    });
}

Result<std::optional<db::UserProfile>> UserService::profile(std::string_view user_id) const {
    auto conn = db::get_conn(*store_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return read_profile(**conn, user_id);
}

Result<std::optional<db::UserPreferences>> UserService::preferences(std::string_view user_id) const {
    auto conn = db::get_conn(*store_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return read_preferences(**conn, user_id);
}

// Sends one UPDATE for each field present. A change with only bio and goals runs the insert, two
// UPDATEs and the final read; an empty change still creates the row and returns it.
Result<std::optional<db::UserProfile>> UserService::change_profile(std::string_view user_id,
                                                                   const ProfileChange& change) const {
    return db::in_transaction(*store_, [&](db::Connection& conn) -> Result<std::optional<db::UserProfile>> {
        if (auto r = run(conn, k_ensure_profile, {user_id}); !r) return std::unexpected(std::move(r.error()));
        if (change.onboarding_completed) {
            if (auto r = set_profile_flag(conn, user_id, *change.onboarding_completed); !r)
                return std::unexpected(std::move(r.error()));
        }
        for (const TextColumn& c : k_profile_texts) {
            const auto& value = change.*(c.member);
            // Skips absent fields only; an empty string is present and overwrites the column.
            if (!value) continue;
            const std::string sql = "UPDATE user_profiles SET " + std::string(c.column) +
                                    " = ?1, updated_at = unixepoch() WHERE user_id = ?2";
            if (auto r = run(conn, sql, {*value, user_id}); !r) return std::unexpected(std::move(r.error()));
        }
        return read_profile(conn, user_id);
    });
}

Result<std::optional<db::UserPreferences>> UserService::change_preferences(std::string_view user_id,
                                                                           const PreferencesChange& change) const {
    return db::in_transaction(*store_, [&](db::Connection& conn) -> Result<std::optional<db::UserPreferences>> {
        if (auto r = run(conn, "INSERT OR IGNORE INTO user_preferences (user_id) VALUES (?1)", {user_id}); !r)
            return std::unexpected(std::move(r.error()));
        // Pointers to the fields of change, so no text is copied. In the loops *value is the
        // optional itself and **value is what it holds.
        const std::pair<const std::optional<std::string>*, std::string_view> texts[] = {
            {&change.theme, "theme"}, {&change.language, "language"}, {&change.timezone, "timezone"}};
        for (const auto& [value, column] : texts) {
            if (!*value) continue;
            const std::string sql = "UPDATE user_preferences SET " + std::string(column) +
                                    " = ?1, updated_at = unixepoch() WHERE user_id = ?2";
            if (auto r = run(conn, sql, {**value, user_id}); !r) return std::unexpected(std::move(r.error()));
        }
        const std::pair<const std::optional<bool>*, std::string_view> switches[] = {
            {&change.email_notifications, "email_notifications"}, {&change.inapp_notifications, "inapp_notifications"}};
        for (const auto& [value, column] : switches) {
            // Tests whether the switch was sent, not whether it is on. A sent false passes this
            // line and is stored as 0, while an absent one leaves its column alone.
            if (!*value) continue;
            const std::string sql = "UPDATE user_preferences SET " + std::string(column) +
                                    " = ?1, updated_at = unixepoch() WHERE user_id = ?2";
            if (auto r = run(conn, sql, {**value ? 1 : 0, user_id}); !r) return std::unexpected(std::move(r.error()));
        }
        // This flag lives in user_profiles, but it is written in the same transaction, so a
        // failure here also undoes the preferences written above.
        if (change.onboarding_completed) {
            if (auto r = set_profile_flag(conn, user_id, *change.onboarding_completed); !r)
                return std::unexpected(std::move(r.error()));
        }
        return read_preferences(conn, user_id);
    });
}

// Stores the time of the latest call: accepting again overwrites the earlier terms_accepted_at.
Result<void> UserService::accept_terms(std::string_view user_id) const {
    return db::in_transaction(*store_, [&](db::Connection& conn) -> Result<void> {
        if (auto r = run(conn, k_ensure_profile, {user_id}); !r) return r;
        return run(conn,
                   "UPDATE user_profiles SET terms_accepted_at = unixepoch(), updated_at = unixepoch() "
                   "WHERE user_id = ?1",
                   {user_id});
    });
}

// A store error, a missing profile, a NULL column and a text that does not read as a list of
// strings all give an empty list. An empty answer is therefore no proof that nothing is stored.
std::vector<std::string> UserService::approved_commands(std::string_view user_id) const {
    auto p = profile(user_id);
    if (!p || !*p || !(*p)->approved_commands) return {};
    auto list = core::read_json<std::vector<std::string>>(*(*p)->approved_commands);
    return list ? std::move(*list) : std::vector<std::string>{};
}

// The text is stored as given, with no parsing at this point, so the caller has to pass the JSON
// it wants to read back.
Result<void> UserService::set_tool_permissions(std::string_view user_id, std::string_view permissions_json) const {
    return db::in_transaction(*store_, [&](db::Connection& conn) -> Result<void> {
        if (auto r = run(conn, k_ensure_profile, {user_id}); !r) return r;
        return run(conn, "UPDATE user_profiles SET tool_permissions = ?1, updated_at = unixepoch() WHERE user_id = ?2",
                   {permissions_json, user_id});
    });
}

// Replaces the whole list rather than adding to it, so passing an empty one clears the approvals.
// The JSON text is made once, before the transaction, and approved_commands parses it again on
// reading.
Result<void> UserService::set_approved_commands(std::string_view user_id,
                                                const std::vector<std::string>& commands) const {
    const std::string text = db::approved_commands_json(commands);
    return db::in_transaction(*store_, [&](db::Connection& conn) -> Result<void> {
        if (auto r = run(conn, k_ensure_profile, {user_id}); !r) return r;
        return run(conn, "UPDATE user_profiles SET approved_commands = ?1, updated_at = unixepoch() WHERE user_id = ?2",
                   {text, user_id});
    });
}

}  // namespace orvo::server
