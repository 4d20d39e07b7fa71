/*
 * Reads a session's compaction state and updates it under conditions. Both writers put their check
 * in the UPDATE's WHERE clause and report through the changed-row count whether it held, so check
 * and write are one step even when runs overlap.
 */
#include "db/compaction_queries.h"

#include "db/query_calls.h"
#include "db/query_support.h"

namespace orvo::db {

using types::Result;

Result<std::optional<CompactionState>> get_compaction_state(const Store& store, std::string_view session_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // COALESCE turns unset columns into '' and 0, so a session never compacted yields a zeroed
    // state, while a missing session yields an empty optional.
    return lift((*conn)->query_opt(
        "SELECT COALESCE(summary, ''), COALESCE(last_summarized_count, 0), COALESCE(compaction_count, 0) "
        "FROM sessions WHERE id = ?1",
        {session_id}, [](const Row& row) -> DbResult<CompactionState> {
            CompactionState s;
            auto summary = row.get_string(0);
            if (!summary) return std::unexpected(summary.error());
            auto summarized = row.get_i64(1);
            if (!summarized) return std::unexpected(summarized.error());
            auto compactions = row.get_i64(2);
            if (!compactions) return std::unexpected(compactions.error());
            s.summary = std::move(*summary);
            s.summarized = *summarized;
            s.compactions = *compactions;
            return s;
        }));
}

Result<bool> record_window_compaction(const Store& store, std::string_view session_id, std::int64_t old_mark,
                                      std::int64_t new_mark, std::string_view summary) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // If two runs both read mark 10 and the first moves it to 25, the second still passes old_mark
    // 10, matches no row and gets false, so its summary does not overwrite the newer one.
    auto changed = (*conn)->execute(
        "UPDATE sessions SET summary = ?2, last_summarized_count = ?3, "
        "compaction_count = COALESCE(compaction_count, 0) + 1, last_compacted_at = unixepoch(), "
        "updated_at = unixepoch() WHERE id = ?1 AND COALESCE(last_summarized_count, 0) = ?4",
        {session_id, summary, new_mark, old_mark});
    if (!changed) return std::unexpected(db_error(changed.error()));
    return *changed > 0;
}

Result<bool> store_checkpoint_if_current(const Store& store, std::string_view session_id, std::string_view chat_id,
                                         std::int64_t mark, std::string_view checkpoint) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(conn.error());
    // The mark may have grown since the read: with `mark` 20, a row at 35 passes and one reset to
    // 0 does not. A `mark` of 0 is refused outright, as 0 >= 0 would also match a cleared
    // conversation. compaction_count is left alone.
    auto changed = (*conn)->execute(
        "UPDATE sessions SET summary = ?2, last_compacted_at = unixepoch(), updated_at = unixepoch() "
        "WHERE id = ?1 AND COALESCE(active_chat_id, name) = ?3 AND COALESCE(last_summarized_count, 0) >= ?4 "
        "AND ?4 > 0",
        {session_id, checkpoint, chat_id, mark});
    if (!changed) return std::unexpected(db_error(changed.error()));
    return *changed > 0;
}

}  // namespace orvo::db
