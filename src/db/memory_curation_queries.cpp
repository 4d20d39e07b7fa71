/*
 * Serves the upkeep of stored memories: it loads a scope's vectors as floats, ranks scopes by
 * number of memories, reads and resets each scope's write counter, and deletes the daily layer.
 * The counter lives in memory_scope_activity, where record_memory_write_activity raises it on
 * writes and the reset here sets it to 0 again. Vectors come from the same tables and byte format
 * that the chunk queries use.
 */
#include "db/memory_curation_queries.h"

#include "db/memory_chunk_queries.h"
#include "db/query_calls.h"

namespace orvo::db {

// The inner join on memories leaves out chunks that have no memory_id, such as transcript chunks,
// so each row has an id and a key to report.
types::Result<std::vector<ScopeVector>> list_scope_vectors(const Store& store, std::string_view user_id,
                                                           std::string_view model,
                                                           std::optional<std::int64_t> memory_id) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // As for the vector index: the vectors span overflow pages, which the
    // memory map reads far faster than one pread per page.
    if (auto m = (*conn)->exec_batch("PRAGMA mmap_size = 4294967296"); !m) return std::unexpected(db_error(m.error()));
    std::string sql =
        "SELECT mc.memory_id, m.key, me.embedding FROM memory_embeddings me "
        "JOIN memory_chunks mc ON mc.id = me.chunk_id JOIN memories m ON m.id = mc.memory_id "
        "WHERE mc.user_id = ?1 AND me.model = ?2";
    // The condition and the third parameter go together: ?3 is in the text only when memory_id is
    // set, and the bind below chooses its parameter list by the same test.
    if (memory_id) sql += " AND mc.memory_id = ?3";
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    auto b = memory_id ? stmt->bind_params({user_id, model, *memory_id}) : stmt->bind_params({user_id, model});
    if (!b) return std::unexpected(db_error(b.error()));
    std::vector<ScopeVector> out;
    while (true) {
        auto more = stmt->step();
        if (!more) return std::unexpected(db_error(more.error()));
        if (!*more) break;
        Row row = stmt->row();
        auto id = row.get_i64(0);
        if (!id) return std::unexpected(db_error(id.error()));
        auto key = row.get_string(1);
        if (!key) return std::unexpected(db_error(key.error()));
        auto bytes = row.view_blob(2);
        if (!bytes) return std::unexpected(db_error(bytes.error()));
        // The view is decoded into a separate float vector here, before the next step makes it
        // invalid.
        out.push_back({*id, std::move(*key), embedding_from_bytes(*bytes)});
    }
    return out;
}

types::Result<std::vector<std::pair<std::string, std::int64_t>>> list_memory_scopes(const Store& store) {
    // Scopes come from grouping the memories themselves, so a scope without any memory does not
    // appear. Scopes of equal size come in no set order.
    return query_all_on(store, "SELECT user_id, COUNT(*) as cnt FROM memories GROUP BY user_id ORDER BY cnt DESC", {},
                        [](const Row& row) -> DbResult<std::pair<std::string, std::int64_t>> {
                            RowReader r(row);
                            std::pair<std::string, std::int64_t> p{r.string(0), r.i64(1)};
                            return r.finish(std::move(p));
                        });
}

types::Result<std::int64_t> get_scope_write_events(const Store& store, std::string_view user_id) {
    auto v = query_opt_on(store, "SELECT write_events FROM memory_scope_activity WHERE user_id = ?1", {user_id},
                          [](const Row& row) -> DbResult<std::int64_t> { return row.get_i64(0); });
    // Two outcomes are kept apart: a failed query is returned as an error, while a missing row is
    // an empty optional and becomes 0 below.
    if (!v) return std::unexpected(std::move(v.error()));
    return v->value_or(0);
}

types::Result<void> reset_scope_write_events(const Store& store, std::string_view user_id) {
    // The upsert creates the row for a scope that has none. last_write_at is not touched, so a
    // write that follows the previous one within k_memory_burst_gap_seconds still belongs to the
    // old burst and leaves the counter at 0.
    return execute_on(store,
                      "INSERT INTO memory_scope_activity (user_id, write_events, last_consolidated_at) "
                      "VALUES (?1, 0, CURRENT_TIMESTAMP) ON CONFLICT(user_id) DO UPDATE SET write_events = 0, "
                      "last_consolidated_at = CURRENT_TIMESTAMP",
                      {user_id});
}

types::Result<std::vector<DeletedMemory>> delete_daily_layer(const Store& store) {
    // RETURNING makes deletion and report one statement, so no memory can be added or changed
    // between the two. SQLite finishes all the deletions before it gives the first row.
    return query_all_on(store,
                        "DELETE FROM memories WHERE namespace LIKE ?1 RETURNING id, user_id, namespace, key, value",
                        {"daily/%"}, [](const Row& row) -> DbResult<DeletedMemory> {
                            RowReader r(row);
                            // The fields are filled by position, so their order must match both
                            // the RETURNING list and the struct.
                            DeletedMemory d{r.i64(0), r.string(1), r.string(2), r.string(3), r.string(4)};
                            return r.finish(std::move(d));
                        });
}

}  // namespace orvo::db
