/*
 * Reads the settings row with id 1: get_settings lists its columns in a fixed order, and
 * settings_from_row picks them up by position.
 */
#include "db/settings_row_queries.h"

#include "db/query_calls.h"

namespace orvo::db {

// Indexes 0 to 11 follow the SELECT list in get_settings, and both must change together. Swapping
// two integer columns there, say 2 and 3, would raise no error and silently exchange the read and
// write approvals.
DbResult<SettingsRow> settings_from_row(const Row& row) {
    RowReader r(row);
    SettingsRow s;
    s.id = r.i64(0);
    s.auto_install_deps = r.i64(1);
    s.auto_approve_read = r.i64(2);
    s.auto_approve_write = r.i64(3);
    s.auto_approve_bash = r.i64(4);
    s.heartbeat_interval_minutes = r.i64(5);
    s.comm_enabled = r.i64(6);
    s.comm_plugin = r.string(7);
    s.developer_mode = r.i64(8);
    s.auto_update = r.i64(9);
    s.full_access = r.i64(10);
    s.updated_at = r.i64(11);
    return r.finish(std::move(s));
}

types::Result<std::optional<SettingsRow>> get_settings(const Store& store) {
    return query_opt_on(store,
                        "SELECT id, auto_install_deps, auto_approve_read, auto_approve_write, auto_approve_bash, "
                        "heartbeat_interval_minutes, comm_enabled, comm_plugin, developer_mode, auto_update, "
                        "full_access, updated_at FROM settings WHERE id = 1",
                        {}, settings_from_row);
}

}  // namespace orvo::db
