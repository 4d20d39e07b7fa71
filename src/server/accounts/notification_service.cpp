/*
 * Runs the inbox statements for one user against the SQLite store. Each operation takes a
 * connection for itself and binds the user id next to its other values. Updates share one helper
 * that reduces the outcome to success or a logged error, removal is left to a query shared with
 * other database code, and reads map their rows here.
 */
#include "server/accounts/notification_service.h"

#include "db/query_calls.h"

namespace orvo::server {

namespace {

// Reports only whether the statement ran. The number of changed rows is dropped, so an update that
// matches no notification still counts as success.
types::Result<void> write(const db::Store& store, std::string_view sql, std::initializer_list<db::Param> params) {
    auto conn = db::get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto r = (*conn)->execute(sql, params);
    if (!r) return std::unexpected(db::log_db_error(db::k_notifications_context, r.error()));
    return {};
}

// The columns by position (cheaper than by name for a page of rows).
db::DbResult<db::Notification> notification_at(const db::Row& row) {
    // The positions follow the SELECT list in page: 0 is id, 8 is read_at, 9 is created_at. Adding
    // or moving a column there means renumbering here. Positions 4 to 8 may be null.
    db::RowReader r(row);
    db::Notification n{
        .id = r.string(0),
        .user_id = r.string(1),
        .type = r.string(2),
        .title = r.string(3),
        .body = r.opt_string(4),
        .action_url = r.opt_string(5),
        .icon = r.opt_string(6),
        .agent_id = r.opt_string(7),
        .read_at = r.opt_i64(8),
        .created_at = r.i64(9),
    };
    return r.finish(std::move(n));
}

}  // namespace

types::Result<std::vector<db::Notification>> NotificationService::page(std::int64_t limit, std::int64_t offset) const {
    auto conn = db::get_conn(*store_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // Notifications created in the same second are ordered by rowid, which keeps their order fixed
    // between requests, so neighbouring pages neither repeat nor skip them while the table is
    // unchanged.
    auto rows = (*conn)->query_all(
        "SELECT id, user_id, type, title, body, action_url, icon, agent_id, read_at, created_at "
        "FROM notifications WHERE user_id = ?1\n"
        "                 ORDER BY created_at DESC, rowid DESC LIMIT ?2 OFFSET ?3",
        {user_id_, limit, offset}, notification_at);
    if (!rows) return std::unexpected(db::log_db_error(db::k_notifications_context, rows.error()));
    return std::move(*rows);
}

std::int64_t NotificationService::unread_count() const {
    auto conn = db::get_conn(*store_);
    if (!conn) return 0;
    auto n = (*conn)->query_one("SELECT COUNT(*) FROM notifications WHERE user_id = ?1 AND read_at IS NULL", {user_id_},
                                [](const db::Row& row) { return row.get_i64(0); });
    if (!n) {
        db::log_db_error(db::k_notifications_context, n.error());
        return 0;
    }
    return *n;
}

// Sets the time again when the notification was already read, whereas mark_all_read touches unread
// rows only and so keeps earlier times.
types::Result<void> NotificationService::mark_read(std::string_view id) const {
    return write(*store_, "UPDATE notifications SET read_at = strftime('%s', 'now') WHERE id = ?1 AND user_id = ?2",
                 {id, user_id_});
}

types::Result<void> NotificationService::mark_all_read() const {
    return write(*store_,
                 "UPDATE notifications SET read_at = strftime('%s', 'now') WHERE user_id = ?1 AND read_at IS NULL",
                 {user_id_});
}

types::Result<void> NotificationService::remove(std::string_view id) const {
    return db::delete_notification(*store_, id, user_id_);
}

}  // namespace orvo::server
