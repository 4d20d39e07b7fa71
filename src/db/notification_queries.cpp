/*
 * Reads and writes the surface and notification tables through a `Store`. Surface calls pass their
 * SQL straight to the shared query helpers; the notification writers fetch a connection themselves
 * so that a failed statement can be logged under the notifications context. The row readers turn
 * result rows into records and serve both the plain selects and the `RETURNING *` inserts. Time
 * stamps written here come from SQLite's clock, not from the caller.
 */
#include "db/notification_queries.h"

#include "db/query_calls.h"

namespace orvo::db {

// Reads by position, so the select list must keep the order of `kSurfaceColumns`. The last two
// columns may be missing: a row of 10 columns has positions 0 to 9 and gives neither catalog nor
// theme, one of 11 gives the catalog only.
DbResult<A2uiSurface> a2ui_surface_from_row(const Row& row) {
    RowReader r(row);
    A2uiSurface s{
        .id = r.string(0),
        .agent_id = r.string(1),
        .view_id = r.string(2),
        .surface_type = r.string(3),
        .components = r.opt_string(4),
        .data_model = r.opt_string(5),
        .window_geometry = r.opt_string(6),
        .is_active = r.i64(7),
        .created_at = r.i64(8),
        .updated_at = r.i64(9),
        .catalog_id = row.column_count() > 10 ? r.opt_string(10) : std::nullopt,
        .theme = row.column_count() > 11 ? r.opt_string(11) : std::nullopt,
    };
    return r.finish(std::move(s));
}

// The row and its contents stay; a later `upsert_surface` with the same id makes it active again.
// An unknown id matches no row, which SQL does not treat as an error.
types::Result<void> deactivate_surface(const Store& store, std::string_view surface_id) {
    return execute_on(store, "UPDATE a2ui_surfaces SET is_active = 0, updated_at = unixepoch() WHERE id = ?1",
                      {surface_id});
}

namespace {

// The order is the contract with `a2ui_surface_from_row`: moving a name here shifts every position
// after it there.
constexpr std::string_view kSurfaceColumns =
    "id, agent_id, view_id, surface_type, components, data_model, window_geometry, is_active, created_at, "
    "updated_at, catalog_id, theme";

}  // namespace

// On a known id the agent, view and window geometry also stay, since the update does not name
// them. Components and data model are cleared so that the revived surface does not show its former
// contents.
types::Result<void> upsert_surface(const Store& store, const NewSurface& s) {
    return execute_on(store,
                      "INSERT INTO a2ui_surfaces (id, agent_id, view_id, surface_type, catalog_id, theme)\n"
                      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
                      "ON CONFLICT(id) DO UPDATE SET\n"
                      "components = NULL,\n"
                      "data_model = NULL,\n"
                      "catalog_id = excluded.catalog_id,\n"
                      "theme = excluded.theme,\n"
                      "is_active = 1,\n"
                      "updated_at = unixepoch()",
                      {s.id, s.agent_id, s.view_id, s.surface_type, s.catalog_id,
                       Param(s.theme)});
}

types::Result<void> set_surface_components(const Store& store, std::string_view surface_id,
                                           std::string_view components_json) {
    return execute_on(store, "UPDATE a2ui_surfaces SET components = ?2, updated_at = unixepoch() WHERE id = ?1",
                      {surface_id, components_json});
}

// `created_at` has whole seconds, so surfaces made within the same second are put in order by
// rowid.
types::Result<std::vector<A2uiSurface>> list_active_surfaces(const Store& store) {
    return query_all_on(store,
                        "SELECT " + std::string(kSurfaceColumns) +
                            " FROM a2ui_surfaces WHERE is_active = 1 ORDER BY created_at, rowid",
                        {}, a2ui_surface_from_row);
}

types::Result<void> set_surface_data_model(const Store& store, std::string_view surface_id,
                                           std::string_view data_model_json) {
    return execute_on(store, "UPDATE a2ui_surfaces SET data_model = ?2, updated_at = unixepoch() WHERE id = ?1",
                      {surface_id, data_model_json});
}

DbResult<Notification> notification_from_row(const Row& row) {
    RowReader r(row);
    Notification n{
        .id = r.string("id"),
        .user_id = r.string("user_id"),
        .type = r.string("type"),
        .title = r.string("title"),
        .body = r.opt_string("body"),
        .action_url = r.opt_string("action_url"),
        .icon = r.opt_string("icon"),
        .agent_id = r.opt_string("agent_id"),
        .read_at = r.opt_i64("read_at"),
        .created_at = r.i64("created_at"),
    };
    return r.finish(std::move(n));
}

namespace {

// Starts at " INTO" so that each writer can put its own verb in front and its conflict clause
// behind. The eight parameters must be bound in this order; `read_at` is not among the columns.
constexpr std::string_view k_insert_values =
    " INTO notifications (id, user_id, type, title, body, action_url, icon, agent_id, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, strftime('%s', 'now'))";

}  // namespace

// A plain insert: an id already in the table is an error here. `RETURNING *` gives back the stored
// row, with the creation time the database set.
types::Result<Notification> create_notification(const Store& store, const Notification& n) {
    static const std::string sql = "INSERT" + std::string(k_insert_values) + " RETURNING *";
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto r = (*conn)->query_one(sql, {n.id, n.user_id, n.type, n.title, n.body, n.action_url, n.icon, n.agent_id},
                                notification_from_row);
    if (!r) return std::unexpected(log_db_error(k_notifications_context, r.error()));
    return std::move(*r);
}

// The insert leaves `read_at` out, so only the conflict branch has to reset it to NULL; without
// that a rewritten notification would stay read.
types::Result<Notification> upsert_notification(const Store& store, const Notification& n) {
    static const std::string sql =
        "INSERT" + std::string(k_insert_values) +
        " ON CONFLICT(id) DO UPDATE SET user_id = excluded.user_id, type = excluded.type, title = excluded.title, "
        "body = excluded.body, action_url = excluded.action_url, icon = excluded.icon, agent_id = excluded.agent_id, "
        "created_at = excluded.created_at, read_at = NULL RETURNING *";
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto r = (*conn)->query_one(sql, {n.id, n.user_id, n.type, n.title, n.body, n.action_url, n.icon, n.agent_id},
                                notification_from_row);
    if (!r) return std::unexpected(log_db_error(k_notifications_context, r.error()));
    return std::move(*r);
}

// `OR IGNORE` also passes over a row that breaks a NOT NULL, CHECK or other unique constraint, so
// success does not prove that a row with this id exists.
types::Result<void> create_notification_if_absent(const Store& store, const Notification& n) {
    static const std::string sql = "INSERT OR IGNORE" + std::string(k_insert_values);
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto r = (*conn)->execute(sql, {n.id, n.user_id, n.type, n.title, n.body, n.action_url, n.icon, n.agent_id});
    if (!r) return std::unexpected(log_db_error(k_notifications_context, r.error()));
    return {};
}

// With another user's id the statement matches nothing and the call still succeeds, so the caller
// cannot tell that case from a deletion.
types::Result<void> delete_notification(const Store& store, std::string_view id, std::string_view user_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto r = (*conn)->execute("DELETE FROM notifications WHERE id = ?1 AND user_id = ?2", {id, user_id});
    if (!r) return std::unexpected(log_db_error(k_notifications_context, r.error()));
    return {};
}

}  // namespace orvo::db
