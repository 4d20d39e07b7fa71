/*
 * Remembers events by fingerprint: record_event stamps a row, event_seen_recently tests its age,
 * and purge_event_dedup deletes expired rows.
 */
#include "db/event_dedup_queries.h"

#include "db/query_calls.h"

namespace orvo::db {

// COUNT gives a row even for an unknown fingerprint, so that case reads as false. At exactly 600
// seconds an event no longer counts as seen.
types::Result<bool> event_seen_recently(const Store& store, std::string_view fingerprint) {
    auto n = query_one_on(store,
                          "SELECT COUNT(*) > 0 FROM event_dedup "
                          "WHERE fingerprint = ?1 AND created_at > (unixepoch() - ?2)",
                          {fingerprint, k_event_dedup_window_secs}, [](const Row& row) { return row.get_i64(0); });
    if (!n) return std::unexpected(std::move(n.error()));
    return *n != 0;
}

// Replacing the row restarts its window.
types::Result<void> record_event(const Store& store, std::string_view fingerprint, std::string_view source) {
    return execute_on(store,
                      "INSERT OR REPLACE INTO event_dedup (fingerprint, source, created_at) "
                      "VALUES (?1, ?2, unixepoch())",
                      {fingerprint, source});
}

types::Result<std::uint64_t> purge_event_dedup(const Store& store) {
    return changes_on(store, "DELETE FROM event_dedup WHERE created_at < (unixepoch() - ?1)",
                      {k_event_dedup_window_secs});
}

}  // namespace orvo::db
