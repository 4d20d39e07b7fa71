/*
 * Keeps three groups of tables: artifact update state with its settings and history, channel
 * bindings, and plugin accounts. For updates, record_artifact_local_version creates the preference
 * row, and the calls that find, mark or clear an update change a row that already exists. For
 * plugin accounts, one shared query sorts the primary first, and both the lookup and the adding of
 * an account build on it. Rows are read by column position, so each SELECT list and its reader
 * must change together. Where a write depends on an earlier read, both run in one transaction.
 */
#include "db/artifact_queries.h"

#include "core/json_record.h"
#include "core/json_write.h"
#include "core/semver.h"
#include "db/query_calls.h"

namespace orvo::db {

namespace {

// Serves two SELECT lists that share their first seven columns. Column 7 exists only in the list
// that also selects name, so with_name must be false for the shorter one, or the reader would ask
// for a column the result does not have.
DbResult<ArtifactUpdatePref> pref_from_row(const Row& row, bool with_name) {
    RowReader r(row);
    ArtifactUpdatePref p{
        .artifact_id = r.string(0),
        .artifact_type = r.string(1),
        .auto_update = r.i64(2),
        .local_version = r.string(3),
        .remote_version = r.string(4),
        .last_checked_at = r.i64(5),
        .update_available = r.i64(6),
        .name = with_name ? r.opt_string(7) : std::nullopt,
    };
    return r.finish(std::move(p));
}

constexpr std::string_view k_fallback_settings =
    R"({"agents":true,"skills":true,"plugins":true,"connectors":true,"checkIntervalHours":6})";

}  // namespace



// Turns the reader's message into a database error, so text that can't be read is reported to the
// caller and not replaced by defaults.
types::Result<ArtifactUpdateSettings> parse_artifact_update_settings(std::string_view text) {
    auto s = read_artifact_update_settings(text);
    if (!s) return std::unexpected(types::CoreError::database(s.error()));
    return *s;
}

// Writes the same column that get_artifact_update_settings reads, replacing the whole text, so the
// caller must pass the full settings and not just the changed ones.
types::Result<void> save_artifact_update_settings(const Store& store, const ArtifactUpdateSettings& s) {
    return execute_on(store, "UPDATE settings SET auto_update_artifacts = ?1 WHERE id = 1",
                      {artifact_update_settings_json(s)});
}

types::Result<bool> clear_artifact_update_available(const Store& store, std::string_view artifact_id,
                                                    std::string_view artifact_type) {
    // The test for update_available = 1 is what makes the count meaningful. SQLite counts a
    // matched row as changed even when its value stays the same, so without the test a row already
    // at 0 would count as 1 and the call would return true.
    auto n = changes_on(store,
                        "UPDATE artifact_update_prefs SET update_available = 0 "
                        "WHERE artifact_id = ?1 AND artifact_type = ?2 AND update_available = 1",
                        {artifact_id, artifact_type});
    if (!n) return std::unexpected(std::move(n.error()));
    return *n > 0;
}

// Sets the flag alone; the remote version, the name and the time of the last check keep their
// values. An artifact without a row gets none.
types::Result<void> mark_artifact_update_available(const Store& store, std::string_view artifact_id,
                                                   std::string_view artifact_type) {
    return execute_on(store,
                      "UPDATE artifact_update_prefs SET update_available = 1 "
                      "WHERE artifact_id = ?1 AND artifact_type = ?2",
                      {artifact_id, artifact_type});
}

types::Result<void> set_artifact_auto_update(const Store& store, std::string_view artifact_id,
                                             std::string_view artifact_type, bool enabled) {
    // Values bind by number, not by place in the text: enabled is the third value although ?3
    // comes first in the statement.
    return execute_on(store,
                      "UPDATE artifact_update_prefs SET auto_update = ?3 WHERE artifact_id = ?1 AND artifact_type = ?2",
                      {artifact_id, artifact_type, enabled});
}

types::Result<std::vector<ArtifactUpdatePref>> list_artifact_update_prefs(const Store& store) {
    // An absent name in these results says nothing about the stored one, because the column is not
    // selected.
    return query_all_on(store,
                        "SELECT artifact_id, artifact_type, auto_update, local_version, remote_version, "
                        "last_checked_at, update_available FROM artifact_update_prefs "
                        "ORDER BY artifact_type, artifact_id",
                        {}, [](const Row& row) { return pref_from_row(row, false); });
}

types::Result<void> delete_artifact_update_pref(const Store& store, std::string_view artifact_id,
                                                std::string_view artifact_type) {
    return execute_on(store, "DELETE FROM artifact_update_prefs WHERE artifact_id = ?1 AND artifact_type = ?2",
                      {artifact_id, artifact_type});
}

// Selects name as the eighth column, hence the true passed to pref_from_row. The member is still
// absent where the stored name is NULL.
types::Result<std::vector<ArtifactUpdatePref>> list_available_artifact_updates(const Store& store) {
    return query_all_on(store,
                        "SELECT artifact_id, artifact_type, auto_update, local_version, remote_version, "
                        "last_checked_at, update_available, name FROM artifact_update_prefs "
                        "WHERE update_available = 1 ORDER BY artifact_type, artifact_id",
                        {}, [](const Row& row) { return pref_from_row(row, true); });
}

// Compares no versions: the caller has already decided that remote_version is an update, and the
// flag is set to 1 whatever local_version holds. As this is a plain UPDATE, the artifact must have
// been recorded by record_artifact_local_version before, or nothing is stored.
types::Result<void> record_artifact_update_found(const Store& store, std::string_view artifact_id,
                                                 std::string_view artifact_type, std::string_view remote_version,
                                                 std::string_view name) {
    return execute_on(store,
                      "UPDATE artifact_update_prefs SET remote_version = ?3, update_available = ?4, name = ?5, "
                      "last_checked_at = unixepoch() WHERE artifact_id = ?1 AND artifact_type = ?2",
                      {artifact_id, artifact_type, remote_version, 1, name});
}

types::Result<void> record_artifact_local_version(const Store& store, std::string_view artifact_id,
                                                  std::string_view artifact_type, std::string_view local_version) {
    // The read and the write share a transaction because the flag is worked out from
    // remote_version; a remote version recorded between the two would leave a flag that belongs to
    // the older one.
    return in_transaction(store, [&](Connection& conn) -> types::Result<void> {
        auto remote = lift(conn.query_opt(
            "SELECT remote_version FROM artifact_update_prefs WHERE artifact_id = ?1 AND artifact_type = ?2",
            {artifact_id, artifact_type}, [](const Row& row) { return row.get_string(0); }));
        if (!remote) return std::unexpected(std::move(remote.error()));
        // Still waiting only for a remote version above the one now installed.
        const std::string offered = remote->value_or("");
        const std::int64_t waiting = !offered.empty() && core::is_newer_version(local_version, offered) ? 1 : 0;
        // A new row gets auto_update 0 and the current time, and does not use ?4. For an existing
        // row just local_version and update_available change, so the user's auto_update choice and
        // the last check time survive a new install.
        auto done = lift(conn.execute(
            "INSERT INTO artifact_update_prefs (artifact_id, artifact_type, local_version, auto_update, "
            "last_checked_at) VALUES (?1, ?2, ?3, 0, unixepoch()) "
            "ON CONFLICT(artifact_id, artifact_type) DO UPDATE SET local_version = excluded.local_version, "
            "update_available = ?4",
            {artifact_id, artifact_type, local_version, waiting}));
        if (!done) return std::unexpected(std::move(done.error()));
        return {};
    });
}

types::Result<ArtifactUpdateSettings> get_artifact_update_settings(const Store& store) {
    // The inner SELECT sits inside COALESCE so that one row comes back in either case: a missing
    // settings row and a NULL column both yield the default text. A plain SELECT would give
    // query_one_on no row to read when the settings row is missing. Stored text that is present
    // but unreadable still fails in the parser.
    auto text = query_one_on(store,
                             "SELECT COALESCE((SELECT auto_update_artifacts FROM settings WHERE id = 1), "
                             "'{\"agents\":true,\"skills\":true,\"plugins\":true,\"connectors\":true,"
                             "\"checkIntervalHours\":6}')",
                             {}, [](const Row& row) { return row.get_string(0); });
    if (!text) return std::unexpected(std::move(text.error()));
    return parse_artifact_update_settings(*text);
}

types::Result<std::vector<ArtifactUpdateHistoryRow>> list_artifact_update_history(const Store& store,
                                                                                   std::int64_t limit) {
    // The id settles the order of entries with the same applied_at, which keeps the list stable
    // between calls. In SQLite a negative LIMIT means no limit, and 0 returns no rows.
    return query_all_on(store,
                        "SELECT id, artifact_id, artifact_type, name, from_version, to_version, status, detail, "
                        "applied_at FROM artifact_update_history ORDER BY applied_at DESC, id DESC LIMIT ?1",
                        {limit}, [](const Row& row) -> DbResult<ArtifactUpdateHistoryRow> {
                            RowReader r(row);
                            ArtifactUpdateHistoryRow h{.id = r.i64(0),
                                                       .artifact_id = r.string(1),
                                                       .artifact_type = r.string(2),
                                                       .name = r.string(3),
                                                       .from_version = r.string(4),
                                                       .to_version = r.string(5),
                                                       .status = r.string(6),
                                                       .detail = r.string(7),
                                                       .applied_at = r.i64(8)};
                            return r.finish(std::move(h));
                        });
}

types::Result<void> insert_artifact_update_history(const Store& store, const ArtifactUpdateHistoryEntry& e) {
    // id and applied_at are not given, so the table supplies them.
    return execute_on(store,
                      "INSERT INTO artifact_update_history (artifact_id, artifact_type, name, from_version, "
                      "to_version, status, detail) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                      {e.artifact_id, e.artifact_type, e.name, e.from_version, e.to_version, e.status, e.detail});
}

// ---- channel bindings ----

std::map<std::string, std::string> parse_channel_binding_config(std::string_view text) {
    // Skips the four characters JSON allows as white space, to test that the value is an object
    // before it is read. Text that is empty, blank or starts with something else, such as ["a"],
    // gives an empty map at once.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    if (i == text.size() || text[i] != '{') return {};
    auto m = core::read_json<std::map<std::string, std::string>>(text);
    // A failed read is dropped without an error, so one bad config does not make
    // list_channel_bindings fail; the caller sees the same empty map as for {}.
    if (!m) return {};
    return std::move(*m);
}

types::Result<std::vector<ChannelBinding>> list_channel_bindings(const Store& store, std::string_view agent_id) {
    // Disabled bindings are returned too, so a caller that wants the active ones must check
    // is_enabled. No order is set.
    return query_all_on(store,
                        "SELECT agent_id, plugin_slug, is_enabled, config FROM channel_bindings WHERE agent_id = ?1",
                        {agent_id}, [](const Row& row) -> DbResult<ChannelBinding> {
                            RowReader r(row);
                            ChannelBinding b{.agent_id = r.string(0),
                                             .plugin_slug = r.string(1),
                                             .is_enabled = r.i32(2) != 0,
                                             .config = parse_channel_binding_config(r.string(3))};
                            return r.finish(std::move(b));
                        });
}

// ---- plugin accounts ----

namespace {

// Holds the whole start of the statement up to the table name, not just the columns. The space at
// the end matters, because the callers append their WHERE directly. The column order is the one
// account_from_row reads.
constexpr std::string_view k_account_columns =
    "SELECT id, agent_id, plugin_slug, account_label, config_dir, is_primary, needs_reauth, reauth_notified "
    "FROM plugin_account_profiles ";

DbResult<PluginAccountProfile> account_from_row(const Row& row) {
    RowReader r(row);
    PluginAccountProfile p{
        .id = r.string(0),
        .agent_id = r.string(1),
        .plugin_slug = r.string(2),
        .account_label = r.string(3),
        .config_dir = r.string(4),
        .is_primary = r.i32(5) != 0,
        .needs_reauth = r.i32(6) != 0,
        .reauth_notified = r.i32(7) != 0,
    };
    return r.finish(std::move(p));
}

// Shared by the listing and by add_plugin_account_profile. is_primary DESC puts 1 before 0, and
// find_plugin_account_profile depends on that order to find the primary at the front. The string
// is static, so the returned reference stays valid.
const std::string& pair_accounts_sql() {
    static const std::string sql = std::string(k_account_columns) +
                                   "WHERE agent_id = ?1 AND plugin_slug = ?2 ORDER BY is_primary DESC, "
                                   "account_label ASC";
    return sql;
}

}  // namespace

types::Result<std::vector<PluginAccountProfile>> list_plugin_account_profiles(const Store& store,
                                                                              std::string_view agent_id,
                                                                              std::string_view plugin_slug) {
    return query_all_on(store, pair_accounts_sql(), {agent_id, plugin_slug}, account_from_row);
}

types::Result<std::vector<PluginAccountProfile>> list_agent_plugin_account_profiles(const Store& store,
                                                                                    std::string_view agent_id) {
    // Sorting by plugin first keeps each plugin's accounts together, and within such a group the
    // order is the same as in pair_accounts_sql.
    static const std::string sql = std::string(k_account_columns) +
                                   "WHERE agent_id = ?1 ORDER BY plugin_slug ASC, is_primary DESC, "
                                   "account_label ASC";
    return query_all_on(store, sql, {agent_id}, account_from_row);
}

types::Result<void> add_plugin_account_profile(const Store& store, std::string_view id, std::string_view agent_id,
                                               std::string_view plugin_slug, std::string_view account_label,
                                               std::string_view config_dir) {
    return in_transaction(store, [&](Connection& conn) -> types::Result<void> {
        // Runs on the transaction's own connection, so that the test for an empty list still holds
        // when the insert follows. Otherwise two first accounts added at once could both become
        // primary.
        auto existing = conn.query_all(pair_accounts_sql(), {agent_id, plugin_slug}, account_from_row);
        if (!existing) return std::unexpected(db_error(existing.error()));
        const std::int64_t is_primary = existing->empty() ? 1 : 0;
        // is_primary takes effect only on insert. Add "work" and it gets 1; add "home" and it gets
        // 0; add "work" again and the computed value is 0, but the update leaves the column out,
        // so "work" stays primary. The stored id and the reauth flags also stay, which means the
        // id passed in is not used for a label that already exists.
        auto r = conn.execute(
            "INSERT INTO plugin_account_profiles (id, agent_id, plugin_slug, account_label, config_dir, is_primary) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(agent_id, plugin_slug, account_label) "
            "DO UPDATE SET config_dir = excluded.config_dir, updated_at = unixepoch()",
            {id, agent_id, plugin_slug, account_label, config_dir, is_primary});
        if (!r) return std::unexpected(db_error(r.error()));
        return {};
    });
}

types::Result<std::optional<PluginAccountProfile>> find_plugin_account_profile(
    const Store& store, std::string_view agent_id, std::string_view plugin_slug,
    std::optional<std::string_view> label) {
    auto list = list_plugin_account_profiles(store, agent_id, plugin_slug);
    if (!list) return std::unexpected(std::move(list.error()));
    for (auto& p : *list) {
        // Without a label the first entry matches at once, which is the primary if there is one.
        // With a label the comparison is exact, including case. The entry can be moved out because
        // the list is local and is dropped on return.
        if (!label || p.account_label == *label) return std::optional<PluginAccountProfile>(std::move(p));
    }
    // No match is a success with an empty optional; an error means the query itself failed.
    return std::optional<PluginAccountProfile>{};
}

types::Result<void> set_plugin_account_needs_reauth(const Store& store, std::string_view id, bool needs) {
    // Raising the flag leaves reauth_notified alone, so setting it repeatedly during one outage
    // does not forget that the notice was given. Clearing resets both, so the next time the
    // account needs reauth the mark starts unset.
    if (needs)
        return execute_on(store,
                          "UPDATE plugin_account_profiles SET needs_reauth = 1, updated_at = unixepoch() WHERE id = ?1",
                          {id});
    return execute_on(store,
                      "UPDATE plugin_account_profiles SET needs_reauth = 0, reauth_notified = 0, "
                      "updated_at = unixepoch() WHERE id = ?1",
                      {id});
}

// Leaves needs_reauth and updated_at as they are; the mark lasts until
// set_plugin_account_needs_reauth is called with false.
types::Result<void> mark_plugin_account_reauth_notified(const Store& store, std::string_view id) {
    return execute_on(store, "UPDATE plugin_account_profiles SET reauth_notified = 1 WHERE id = ?1", {id});
}

types::Result<void> delete_plugin_account_profile(const Store& store, std::string_view agent_id,
                                                  std::string_view plugin_slug, std::string_view account_label) {
    // Deletes the row and does not touch the directory named by config_dir. No other account is
    // made primary, so when the primary goes, a lookup without a label falls back to the smallest
    // remaining label.
    return execute_on(store,
                      "DELETE FROM plugin_account_profiles WHERE agent_id = ?1 AND plugin_slug = ?2 AND "
                      "account_label = ?3",
                      {agent_id, plugin_slug, account_label});
}

}  // namespace orvo::db
