/*
 * Stores, removes and lists queued chat messages, each with one SQL statement run against the
 * store. The listing turns rows into messages through a reader that takes columns by position.
 */
#include "db/chat_queue_queries.h"

#include "db/query_calls.h"

namespace orvo::db {

types::Result<void> queue_chat_message(const Store& store, std::string_view id, std::string_view session_key,
                                       std::string_view user_id, std::string_view content,
                                       std::optional<std::string_view> metadata) {
    return execute_on(store,
                      "INSERT INTO queued_chat_messages (id, session_key, user_id, content, metadata) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)",
                      {id, session_key, user_id, content, metadata});
}

namespace {

// The order here must match the indexes in queued_from_row, and the trailing space lets a clause
// be appended directly.
constexpr std::string_view kColumns = "SELECT id, session_key, user_id, content, metadata, created_at FROM queued_chat_messages ";

DbResult<QueuedChatMessage> queued_from_row(const Row& row) {
    RowReader r(row);
    QueuedChatMessage m{r.string(0), r.string(1), r.string(2), r.string(3), r.opt_string(4), r.i64(5)};
    return r.finish(std::move(m));
}

}  // namespace

types::Result<void> remove_queued_chat_message(const Store& store, std::string_view id) {
    return execute_on(store, "DELETE FROM queued_chat_messages WHERE id = ?1", {id});
}

types::Result<std::vector<QueuedChatMessage>> list_queued_chat_messages(const Store& store) {
    // Two messages queued in second 100 tie on created_at, so the lower rowid puts the earlier
    // insert first.
    return query_all_on(store, std::string(kColumns) + "ORDER BY created_at ASC, rowid ASC", {}, queued_from_row);
}

}  // namespace orvo::db
