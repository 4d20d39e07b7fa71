/*
 * Runs one SQL statement per call against workflow runs or plugin settings, on a connection taken
 * from the store for that call alone. A failure to get the connection is passed on as it is, while
 * a failed statement goes through db_error. No transaction spans two calls, so a read followed by
 * a write is not atomic.
 */
#include "db/recovery_queries.h"

#include "db/store.h"

namespace orvo::db::recovery {

// Matches every running row, whoever started it, so it must finish before new runs begin.
types::Result<std::uint64_t> cancel_orphaned_workflow_runs(const Store& store) {
    auto conn = store.get_conn();
    if (!conn) return std::unexpected(conn.error());
    auto n = (*conn)->execute(
        "UPDATE workflow_runs SET status = 'cancelled', error = 'server restart', completed_at = unixepoch() "
        "WHERE status = 'running'");
    if (!n) return std::unexpected(db_error(n.error()));
    return *n;
}

types::Result<std::optional<std::string>> get_plugin_setting(const Store& store, std::string_view plugin_name,
                                                             std::string_view key) {
    auto conn = store.get_conn();
    if (!conn) return std::unexpected(conn.error());
    // The inner join gives no row for an unregistered plugin and for an unset key alike.
    auto v = (*conn)->query_opt(
        "SELECT ps.setting_value FROM plugin_settings ps JOIN plugin_registry pr ON ps.plugin_id = pr.id "
        "WHERE pr.name = ?1 AND ps.setting_key = ?2",
        {plugin_name, key}, [](const Row& row) { return row.get_string(0); });
    if (!v) return std::unexpected(db_error(v.error()));
    return std::move(*v);
}

types::Result<void> set_plugin_setting(const Store& store, std::string_view plugin_name, std::string_view key,
                                       std::string_view value) {
    auto conn = store.get_conn();
    if (!conn) return std::unexpected(conn.error());
    // The conflict clause needs a unique index on (plugin_id, setting_key); an existing row keeps
    // its id.
    auto n = (*conn)->execute(
        "INSERT INTO plugin_settings (id, plugin_id, setting_key, setting_value) "
        "VALUES (hex(randomblob(16)), (SELECT id FROM plugin_registry WHERE name = ?1), ?2, ?3) "
        "ON CONFLICT(plugin_id, setting_key) DO UPDATE SET setting_value = excluded.setting_value, "
        "updated_at = unixepoch()",
        {plugin_name, key, value});
    if (!n) return std::unexpected(db_error(n.error()));
    return {};
}

}  // namespace orvo::db::recovery
