/*
 * Finds sessions, reads their messages page by page and removes session rows. A message page is
 * built in steps: the id or key leads to a session, the session to its chat, and the chat to rows
 * read newest first, which are then cut to size and turned round. The position in a chat is the
 * pair of creation time and rowid, so paging stays exact when messages share a time. The service
 * holds no state between calls; a caller continues by naming the oldest message it has.
 */
#include "server/sessions/session_service.h"

#include <algorithm>

#include "agent/sessions/session_manager.h"
#include "db/query_calls.h"
#include "db/statement.h"
#include "db/store.h"

namespace orvo::server {

namespace {

// Place of one message in the chat's order. The rowid settles ties between messages with the same
// `created_at`.
struct Cursor {
    std::int64_t created_at = 0;
    std::int64_t rowid = 0;
};

}  // namespace

std::int64_t session_page_limit(std::optional<std::int64_t> requested) {
    // Zero is a usable limit and passes through, unlike a negative one.
    if (!requested || *requested < 0) return kSessionPageDefault;
    return std::min(*requested, kSessionPageMax);
}

types::Result<std::vector<db::Session>> SessionService::list(std::int64_t limit, std::int64_t offset) const {
    return db::list_sessions(*store_, limit < 0 ? kSessionListDefault : limit, offset);
}

types::Result<std::optional<db::Session>> SessionService::find(std::string_view id_or_key) const {
    auto by_id = db::get_session(*store_, id_or_key);
    if (!by_id) return std::unexpected(std::move(by_id.error()));
    // The id wins: if one session's id equals another's key, the session with that id is returned.
    if (*by_id) return by_id;
    auto by_key = db::get_session_by_name(*store_, id_or_key);
    if (!by_key) return std::optional<db::Session>{};
    return by_key;
}

std::string SessionService::chat_of(const db::Session& session) const {
    // The manager is asked first so that reading uses the same chat as storing; the store lookup
    // is the fallback without one.
    if (sessions_) return sessions_->resolve_chat_id(session.id);
    return db::session_chat_id_or_default(*store_, session.id);
}

types::Result<MessagePage> SessionService::messages(std::string_view id_or_key, std::int64_t limit,
                                                    const std::optional<std::string>& before) const {
    auto session = find(id_or_key);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!*session) return MessagePage{};
    const std::string chat_id = chat_of(**session);

    auto conn = db::get_conn(*store_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // One row beyond the page tells whether older messages exist.
    const std::int64_t wanted = limit + 1;
    db::DbResult<std::vector<db::ChatMessage>> rows;
    if (!before) {
        rows = db::collect_chat_messages(
            **conn, "SELECT * FROM chat_messages WHERE chat_id = ?1 ORDER BY created_at DESC, rowid DESC LIMIT ?2",
            {chat_id, wanted});
    } else {
        // The lookup is tied to the chat as well as the id, so a message of another chat cannot
        // serve as a cursor.
        auto cursor = (*conn)->query_opt("SELECT created_at, rowid FROM chat_messages WHERE chat_id = ?1 AND id = ?2",
                                         {chat_id, *before}, [](const db::Row& row) -> db::DbResult<Cursor> {
                                             db::RowReader r(row);
                                             Cursor c{r.i64(0), r.i64(1)};
                                             return r.finish(c);
                                         });
        if (!cursor) return std::unexpected(db::db_error(cursor.error()));
        if (!*cursor) return MessagePage{};
        // Takes rows strictly before the cursor. With (time, rowid) rows (100,7), (100,8) and
        // (101,9) and a cursor at (100,8), just (100,7) comes back; comparing the time alone would
        // lose it.
        rows = db::collect_chat_messages(**conn,
                                         "SELECT * FROM chat_messages WHERE chat_id = ?1 AND (created_at < ?2 OR "
                                         "(created_at = ?2 AND rowid < ?3)) ORDER BY created_at DESC, rowid DESC "
                                         "LIMIT ?4",
                                         {chat_id, (*cursor)->created_at, (*cursor)->rowid, wanted});
    }
    if (!rows) return std::unexpected(db::db_error(rows.error()));

    MessagePage page;
    page.messages = std::move(*rows);
    // With a limit of 50, 51 rows mean older messages exist and the extra one is cut; 50 rows mean
    // the page is the last. A negative limit must not get here, as the cast would turn it into a
    // huge size.
    if (static_cast<std::int64_t>(page.messages.size()) > limit) {
        page.has_more = true;
        page.messages.resize(static_cast<std::size_t>(limit));
    }
    // The cut must come before this: while the rows are newest first, the surplus row is the
    // oldest and stands at the end.
    std::reverse(page.messages.begin(), page.messages.end());
    return page;
}

types::Result<void> SessionService::remove(std::string_view id) const {
    return db::execute_on(*store_, "DELETE FROM sessions WHERE id = ?1", {id});
}

}  // namespace orvo::server
