/*
 * Counts a chat's user messages and writes its automatic title. The custom-title check sits inside
 * the UPDATE itself, so a user's rename cannot slip in between check and write.
 */
#include "db/chat_title_queries.h"

#include "db/query_calls.h"
#include "db/query_support.h"

namespace orvo::db {

types::Result<std::int64_t> count_user_messages(const Store& store, std::string_view chat_id) {
    return query_one_on(store, "SELECT COUNT(*) FROM chat_messages WHERE chat_id = ?1 AND role = 'user'", {chat_id},
                        [](const Row& row) { return row.get_i64(0); });
}

types::Result<bool> store_automatic_chat_title(const Store& store, std::string_view chat_id, std::string_view title) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // A NULL title_custom counts as 0, so such a chat still takes an automatic title.
    auto changed = (*conn)->execute(
        "UPDATE chats SET title = ?2, title_custom = 0, updated_at = unixepoch() "
        "WHERE id = ?1 AND COALESCE(title_custom, 0) = 0",
        {chat_id, title});
    if (!changed) return std::unexpected(db_error(changed.error()));
    return *changed > 0;
}

}  // namespace orvo::db
