/*
 * Reads and replaces the chunks and embeddings behind memory recall. The full-text search yields
 * chunk ids, and the by-id readers turn such ids into vectors, chunk texts and whole memories.
 * Each reader takes its connection from the store and passes a database error on as a
 * types::Result error, dropping the rows read so far. The one writer swaps a memory's chunks and
 * embeddings inside a single transaction, so readers never meet a half-replaced set. Embeddings
 * are kept per model, so the queries over them take the model as a filter.
 */
#include "db/memory_vector_queries.h"

#include "db/query_calls.h"

namespace orvo::db {

types::Result<std::vector<ChunkFtsHit>> search_memory_chunks_fts(const Store& store, std::string_view match,
                                                                 std::string_view user_id, std::int64_t limit) {
    if (match.empty()) return std::vector<ChunkFtsHit>{};
    // The full-text table holds no owner, so each hit is joined to its chunk through the shared
    // rowid and filtered there. The limit applies after that filter, so other owners' hits do not
    // use it up. Ascending rank puts the best match first.
    return query_all_on(store,
                        "SELECT mc.id, fts.rank FROM memory_chunks_fts fts JOIN memory_chunks mc ON mc.id = fts.rowid "
                        "WHERE memory_chunks_fts MATCH ?1 AND mc.user_id = ?2 ORDER BY fts.rank LIMIT ?3",
                        {match, user_id, limit}, [](const Row& row) -> DbResult<ChunkFtsHit> {
                            RowReader r(row);
                            // Columns are read by position here: the numbers must follow the order
                            // of the SELECT list.
                            ChunkFtsHit h{.chunk_id = r.i64(0), .rank = r.f64(1)};
                            return r.finish(h);
                        });
}

namespace {

// Runs `sql_head` + "(?1, ?2, ...)" + `sql_tail` over the ids in slices of
// 500 (only the number of ids shapes the text), reading each row with
// `read`.
template <class T, class F>
types::Result<std::vector<T>> select_by_ids(const Store& store, std::string_view sql_head,
                                            std::span<const std::int64_t> ids, F&& read) {
    std::vector<T> out;
    // Leaving here keeps an empty "IN ()" from being built and takes no connection.
    if (ids.empty()) return out;
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // SQLite caps the parameters of one statement, so a long list is split: 1200 ids run as three
    // statements of 500, 500 and 200. An id repeated within one slice gives one row, but repeated
    // across two slices it gives a row from each.
    constexpr std::size_t k_slice = 500;
    for (std::size_t at = 0; at < ids.size(); at += k_slice) {
        const auto slice = ids.subspan(at, std::min(k_slice, ids.size() - at));
        std::string sql(sql_head);
        sql += " (";
        // Numbering starts again at ?1 for each slice, because each slice has a statement of its
        // own.
        sql += numbered_params(1, slice.size());
        sql += ")";
        auto stmt = (*conn)->prepare(sql);
        if (!stmt) return std::unexpected(db_error(stmt.error()));
        std::vector<Param> params(slice.begin(), slice.end());
        if (auto b = stmt->bind_params(std::span<const Param>(params)); !b) {
            return std::unexpected(db_error(b.error()));
        }
        while (true) {
            auto more = stmt->step();
            // A step has three outcomes: an error, false when the rows are used up, and true with
            // a row to read.
            if (!more) return std::unexpected(db_error(more.error()));
            if (!*more) break;
            auto row = read(stmt->row());
            if (!row) return std::unexpected(db_error(row.error()));
            out.push_back(std::move(*row));
        }
    }
    return out;
}

}  // namespace

types::Result<std::vector<MemoryChunk>> get_memory_chunks(const Store& store, std::span<const std::int64_t> ids) {
    return select_by_ids<MemoryChunk>(
        store, "SELECT id, memory_id, text, source FROM memory_chunks WHERE id IN", ids,
        [](const Row& row) -> DbResult<MemoryChunk> {
            RowReader r(row);
            // The memory id and the source may be NULL and stay empty optionals; a NULL is not
            // turned into 0 or an empty text.
            MemoryChunk c{.id = r.i64(0), .memory_id = r.opt_i64(1), .text = r.string(2), .source = r.opt_string(3)};
            return r.finish(std::move(c));
        });
}

types::Result<std::vector<MemoryEntry>> get_memories(const Store& store, std::span<const std::int64_t> ids) {
    // memory_from_row looks its columns up by name, so the SELECT must name all eleven of them;
    // leaving one out fails the row.
    return select_by_ids<MemoryEntry>(
        store,
        "SELECT id, namespace, key, value, tags, metadata, created_at, updated_at, accessed_at, access_count, user_id "
        "FROM memories WHERE id IN",
        ids, [](const Row& row) { return memory_from_row(row); });
}

types::Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> get_chunk_vectors(
    const Store& store, std::string_view model, std::span<const std::int64_t> chunk_ids) {
    std::vector<std::pair<std::int64_t, std::vector<float>>> out;
    if (chunk_ids.empty()) return out;
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // Only the number of ids shapes the text: each id is its own parameter.
    std::string sql = "SELECT chunk_id, embedding FROM memory_embeddings WHERE model = ?1 AND chunk_id IN (";
    // ?1 is taken by the model, so the ids start at ?2: three ids give ?2, ?3 and ?4.
    sql += numbered_params(2, chunk_ids.size());
    sql += ")";
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    std::vector<Param> params;
    params.reserve(chunk_ids.size() + 1);
    // The model has to go in first, since the position in this list decides the parameter number.
    params.emplace_back(model);
    for (auto id : chunk_ids) params.emplace_back(id);
    if (auto b = stmt->bind_params(std::span<const Param>(params)); !b) return std::unexpected(db_error(b.error()));
    while (true) {
        auto more = stmt->step();
        if (!more) return std::unexpected(db_error(more.error()));
        if (!*more) break;
        Row row = stmt->row();
        auto id = row.get_i64(0);
        if (!id) return std::unexpected(db_error(id.error()));
        auto bytes = row.view_blob(1);
        if (!bytes) return std::unexpected(db_error(bytes.error()));
        // The blob is turned into floats before the next step, because SQLite keeps a column's
        // memory valid only until then.
        out.emplace_back(*id, embedding_from_bytes(*bytes));
    }
    return out;
}

types::Result<std::vector<MemoryEntry>> list_unembedded_memories(const Store& store, std::string_view model) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // One chunk with an embedding of the model is enough to leave a memory out. A memory without
    // chunks is listed, and so is one embedded only with another model, which is how a change of
    // model brings all memories up again.
    auto stmt = (*conn)->prepare(
        "SELECT id, namespace, key, value, tags, metadata, created_at, updated_at, accessed_at, access_count, user_id "
        "FROM memories m WHERE NOT EXISTS (SELECT 1 FROM memory_chunks c JOIN memory_embeddings e ON e.chunk_id = c.id "
        "WHERE c.memory_id = m.id AND e.model = ?1) ORDER BY m.id");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = stmt->bind_params({model}); !b) return std::unexpected(db_error(b.error()));
    auto rows = collect_memory_rows(*stmt);
    if (!rows) return std::unexpected(db_error(rows.error()));
    return std::move(*rows);
}

types::Result<std::vector<std::string>> list_embedding_users(const Store& store, std::string_view model) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // The owner is stored on the chunk, hence the join; DISTINCT folds an owner's many chunks into
    // one entry.
    auto stmt = (*conn)->prepare(
        "SELECT DISTINCT mc.user_id FROM memory_embeddings me JOIN memory_chunks mc ON mc.id = me.chunk_id "
        "WHERE me.model = ?1");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = stmt->bind_params({model}); !b) return std::unexpected(db_error(b.error()));
    auto users = collect_text_column(*stmt);
    if (!users) return std::unexpected(db_error(users.error()));
    return std::move(*users);
}

types::Result<std::vector<TranscriptMessage>> list_transcript_messages(const Store& store, std::string_view chat_id,
                                                                       std::int64_t after_rowid) {
    // The lower bound is exclusive, so passing the highest rowid already handled does not return
    // that message again. The list is ordered by creation time first, so its last item need not
    // have the highest rowid: if row 8 is older than row 7, the order is 8, 7 and the next mark is
    // still 8.
    return query_all_on(store,
                        "SELECT rowid, role, content FROM chat_messages WHERE chat_id = ?1 AND rowid > ?2 "
                        "AND role IN ('user', 'assistant') AND content <> '' ORDER BY created_at, rowid",
                        {chat_id, after_rowid}, [](const Row& row) -> DbResult<TranscriptMessage> {
                            RowReader r(row);
                            TranscriptMessage m{.rowid = r.i64(0), .role = r.string(1), .content = r.string(2)};
                            return r.finish(std::move(m));
                        });
}

types::Result<std::size_t> replace_memory_chunks(const Store& store, std::int64_t memory_id,
                                                 std::span<const ChunkWithVector> chunks) {
    // An error returned from the lambda undoes the delete as well, so the old chunks survive a
    // failed replacement. With no new chunks the delete still takes effect, the memory ends up
    // without chunks and the result is 0.
    return in_transaction(store, [&](Connection& conn) -> types::Result<std::size_t> {
        if (auto d = conn.execute("DELETE FROM memory_chunks WHERE memory_id = ?1", {memory_id}); !d) {
            return std::unexpected(db_error(d.error()));
        }
        std::size_t written = 0;
        for (const auto& item : chunks) {
            const auto& c = item.chunk;
            // The row is filed under the chunk's own memory_id, not under the parameter used for
            // the delete. Callers must keep the two equal, or the new rows land under a memory
            // whose old chunks were not removed.
            auto ins = conn.execute(
                "INSERT INTO memory_chunks (memory_id, chunk_index, text, source, path, start_char, end_char, model, "
                "user_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, CURRENT_TIMESTAMP)",
                {c.memory_id, c.chunk_index, c.text, c.source, c.path, c.start_char, c.end_char, c.model, c.user_id});
            if (!ins) return std::unexpected(db_error(ins.error()));
            // Read before the embedding is inserted, because that insert can change the
            // connection's last rowid.
            const std::int64_t chunk_id = conn.last_insert_rowid();
            // The bytes are held in a named local because BlobRef only refers to them and they
            // must last through the execute below.
            const auto bytes = embedding_to_bytes(item.vector);
            auto emb = conn.execute(
                "INSERT INTO memory_embeddings (chunk_id, model, dimensions, embedding, created_at) "
                "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP)",
                {chunk_id, c.model, item.dimensions, BlobRef{bytes}});
            if (!emb) return std::unexpected(db_error(emb.error()));
            ++written;
        }
        return written;
    });
}

}  // namespace orvo::db
