/*
 * Stores and reads the text chunks of memories with their embedding vectors, and runs the ranked
 * keyword search over memories. Vectors cross the database as plain bytes: embedding_to_bytes
 * makes them and embedding_from_bytes reverses it. The bulk read steps through a joined query and
 * hands each blob to a ChunkEmbeddingList, which copies it into mapped blocks that its rows point
 * into. The keyword search first turns the user's text into a match expression, then binds it with
 * the limit and the owners. The two collect functions step a statement they are given and return
 * the raw database error for its owner to convert.
 */
#include "db/memory_chunk_queries.h"

#include <locale.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cwctype>
#include <new>

#include "core/utf8.h"
#include "db/query_calls.h"

namespace orvo::db {

namespace {

// Character classes by Unicode, whatever the process locale.
locale_t unicode_locale() {
    // The locale object is created on the first call and kept for the life of the process, so
    // nothing may free it. If "C.UTF-8" cannot be loaded, the plain "C" locale takes its place.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

// The listed code points are tested besides the locale because iswspace does not count no-break
// spaces such as U+00A0 as space on every platform, and the fallback locale may know only ASCII.
bool is_space(char32_t c) {
    return iswspace_l(static_cast<wint_t>(c), unicode_locale()) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_kept(char32_t c) {
    return c == '-' || c == '_' || iswalnum_l(static_cast<wint_t>(c), unicode_locale());
}

}  // namespace

std::vector<std::uint8_t> embedding_to_bytes(std::span<const float> vector) {
    std::vector<std::uint8_t> out(vector.size() * 4);
    for (std::size_t i = 0; i < vector.size(); ++i) {
        // The shifts work on the integer value, so the byte order is little-endian on any host:
        // 1.0f has the bits 0x3F800000 and is stored as 00 00 80 3F.
        auto bits = std::bit_cast<std::uint32_t>(vector[i]);
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return out;
}

std::vector<float> embedding_from_bytes(std::span<const std::uint8_t> bytes) {
    // Integer division drops an incomplete tail: 10 bytes give 2 floats and the last 2 bytes are
    // never read.
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(bytes[i * 4 + b]) << (8 * b);
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

types::Result<std::optional<MemoryChunk>> get_memory_chunk(const Store& store, std::int64_t id) {
    return query_opt_on(store, "SELECT id, memory_id, text, source FROM memory_chunks WHERE id = ?1", {id},
                        [](const Row& row) -> DbResult<MemoryChunk> {
                            // The column numbers follow the SELECT list, so a change to one has to
                            // be made in the other. finish turns the reads into either the chunk
                            // or an error.
                            RowReader r(row);
                            MemoryChunk c{.id = r.i64(0),
                                          .memory_id = r.opt_i64(1),
                                          .text = r.string(2),
                                          .source = r.opt_string(3)};
                            return r.finish(std::move(c));
                        });
}

types::Result<std::int64_t> insert_memory_chunk(const Store& store, const NewMemoryChunk& c) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto r = (*conn)->execute(
        "INSERT INTO memory_chunks (memory_id, chunk_index, text, source, path, start_char, end_char, model, "
        "user_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, CURRENT_TIMESTAMP)",
        {c.memory_id, c.chunk_index, c.text, c.source, c.path, c.start_char, c.end_char, c.model, c.user_id});
    if (!r) return std::unexpected(db_error(r.error()));
    // SQLite keeps the last rowid per connection, so it must be read from the connection that ran
    // the INSERT, before that connection inserts anything else.
    return (*conn)->last_insert_rowid();
}

types::Result<void> delete_memory_chunks(const Store& store, std::int64_t memory_id) {
    // The statement itself names only memory_chunks, so the removal of dependent rows relies on
    // the database schema.
    return execute_on(store, "DELETE FROM memory_chunks WHERE memory_id = ?1", {memory_id});
}

types::Result<void> insert_memory_embedding(const Store& store, std::int64_t chunk_id, std::string_view model,
                                            std::int64_t dimensions, std::span<const std::uint8_t> embedding) {
    // dimensions and the blob are written as given; the caller has to keep dimensions equal to the
    // blob length divided by 4.
    return execute_on(store,
                      "INSERT INTO memory_embeddings (chunk_id, model, dimensions, embedding, created_at) "
                      "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP)",
                      {chunk_id, model, dimensions, BlobRef{embedding}});
}

types::Result<ChunkEmbeddingList> list_chunk_embeddings(const Store& store, std::string_view user_id,
                                                        std::string_view model) {
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // Vectors of this size span overflow pages; reading them through the
    // memory map instead of one pread per page cuts the read by a third.
    // The setting stays with this connection, which only ever reads the file
    // through it.
    if (auto m = (*conn)->exec_batch("PRAGMA mmap_size = 4294967296"); !m) return std::unexpected(db_error(m.error()));
    auto stmt = (*conn)->prepare(
        "SELECT me.chunk_id, me.embedding FROM memory_embeddings me "
        "JOIN memory_chunks mc ON mc.id = me.chunk_id WHERE mc.user_id = ?1 AND me.model = ?2");
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    if (auto b = stmt->bind_params({user_id, model}); !b) return std::unexpected(db_error(b.error()));
    ChunkEmbeddingList out;
    while (true) {
        auto more = stmt->step();
        if (!more) return std::unexpected(db_error(more.error()));
        if (!*more) break;
        Row row = stmt->row();
        auto id = row.get_i64(0);
        if (!id) return std::unexpected(db_error(id.error()));
        auto bytes = row.view_blob(1);
        if (!bytes) return std::unexpected(db_error(bytes.error()));
        // The blob view is valid only until the statement steps again, so add has to copy it
        // within this turn of the loop.
        out.add(*id, *bytes);
    }
    return out;
}

// ---- ChunkEmbeddingList ----

namespace {

// Blocks double from 256 KiB up to 64 MiB, so a small result maps little memory and a large one
// needs few mappings.
constexpr std::size_t k_first_block = std::size_t{256} << 10;
constexpr std::size_t k_largest_block = std::size_t{64} << 20;

std::uint8_t* map_block(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Large pages spare one page fault per 4 KiB written, which is most of
    // the cost of filling a block. Only a hint: failure changes nothing.
    if (size >= k_largest_block) (void)madvise(p, size, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(p);
}

}  // namespace

ChunkEmbeddingList::ChunkEmbeddingList() = default;

ChunkEmbeddingList::~ChunkEmbeddingList() { release(); }

// Moving the vectors hands over the block pointers without moving the mapped bytes, so views taken
// earlier stay valid. The source is cleared so that its destructor does not unmap blocks it no
// longer owns.
ChunkEmbeddingList::ChunkEmbeddingList(ChunkEmbeddingList&& other) noexcept
    : blocks_(std::move(other.blocks_)), rows_(std::move(other.rows_)) {
    other.blocks_.clear();
    other.rows_.clear();
}

ChunkEmbeddingList& ChunkEmbeddingList::operator=(ChunkEmbeddingList&& other) noexcept {
    if (this != &other) {
        // The blocks held so far must be unmapped before blocks_ is overwritten, as nothing else
        // remembers their addresses. The self-assignment test keeps this from destroying the data
        // about to be moved.
        release();
        blocks_ = std::move(other.blocks_);
        rows_ = std::move(other.rows_);
        other.blocks_.clear();
        other.rows_.clear();
    }
    return *this;
}

void ChunkEmbeddingList::release() {
    // munmap needs the length that was mapped, which is why capacity must stay as map_block
    // received it. The rows are cleared too, since their views point into these blocks.
    for (const auto& b : blocks_) munmap(b.bytes, b.capacity);
    blocks_.clear();
    rows_.clear();
}

void ChunkEmbeddingList::add(std::int64_t chunk_id, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        // An empty blob still gets a row, with an empty view, so size() counts it; no block is
        // mapped for it.
        rows_.push_back({chunk_id, {}});
        return;
    }
    // Only the last block is tried, and a row is never split. With 6144-byte vectors the first
    // block of 262144 bytes takes 42 rows; the 4096 bytes left are too few for the next, which
    // opens a block of 512 KiB. A full block is never enlarged or moved, because earlier rows
    // point into it.
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < bytes.size()) {
        std::size_t next = blocks_.empty() ? k_first_block : std::min(blocks_.back().capacity * 2, k_largest_block);
        // A row larger than the planned block gets a block of exactly its own size.
        next = std::max(next, bytes.size());
        blocks_.push_back({map_block(next), 0, next});
    }
    Block& b = blocks_.back();
    std::memcpy(b.bytes + b.used, bytes.data(), bytes.size());
    rows_.push_back({chunk_id, std::span<const std::uint8_t>(b.bytes + b.used, bytes.size())});
    b.used += bytes.size();
}

std::string build_fts_query(std::string_view query) {
    std::string out;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!out.empty()) out += " OR ";
        // The quotes make FTS5 take the word as a string, so AND, NOT or a '-' inside it is not
        // read as query syntax.
        out += '"';
        out += word;
        out += '"';
        word.clear();
    };
    std::size_t i = 0;
    while (i < query.size()) {
        char32_t c = 0;
        std::size_t len = core::decode_utf8_char(query, i, c);
        // A length of 0 would leave i where it is and the loop would never end, so one byte is
        // skipped.
        if (len == 0) len = 1;
        // Only space ends a word. Other characters that are not kept vanish without splitting it:
        // "what's new" becomes "whats" OR "new" with the quotes included, and "a,b" becomes one
        // word, "ab".
        if (is_space(c)) {
            flush();
        } else if (is_kept(c)) {
            word.append(query.substr(i, len));
        }
        i += len;
    }
    flush();
    return out;
}

types::Result<std::vector<MemoryFtsHit>> search_memories_fts(const Store& store, std::string_view query,
                                                             const std::vector<std::string>& owner_ids,
                                                             std::int64_t limit) {
    if (owner_ids.empty()) return std::vector<MemoryFtsHit>{};
    auto conn = get_conn(store);
    if (!conn) return std::unexpected(std::move(conn.error()));
    const std::string match = build_fts_query(query);
    // Only the number of owners shapes the text: each id is its own parameter.
    std::string sql =
        "SELECT m.id, fts.rank FROM memories_fts fts JOIN memories m ON m.id = fts.rowid "
        "WHERE memories_fts MATCH ?1 AND m.user_id IN (";
    // Owners are numbered from ?3 because ?1 is the match and ?2 the limit. For two owners the
    // list uses ?3 and ?4, and params must be filled in that same order: match, limit, then the
    // ids.
    sql += numbered_params(3, owner_ids.size());
    sql += ") ORDER BY fts.rank LIMIT ?2";
    auto stmt = (*conn)->prepare(sql);
    if (!stmt) return std::unexpected(db_error(stmt.error()));
    std::vector<Param> params;
    params.reserve(owner_ids.size() + 2);
    params.emplace_back(match);
    params.emplace_back(limit);
    for (const auto& id : owner_ids) params.emplace_back(id);
    if (auto b = stmt->bind_params(std::span<const Param>(params)); !b) return std::unexpected(db_error(b.error()));
    std::vector<MemoryFtsHit> hits;
    while (true) {
        auto more = stmt->step();
        if (!more) return std::unexpected(db_error(more.error()));
        if (!*more) break;
        Row row = stmt->row();
        RowReader r(row);
        MemoryFtsHit h{.memory_id = r.i64(0), .rank = r.f64(1)};
        // The row counts only once finish has accepted it; a column that cannot be read ends the
        // search with an error instead of adding a hit with default values.
        auto ok = r.finish(h);
        if (!ok) return std::unexpected(db_error(ok.error()));
        hits.push_back(h);
    }
    return hits;
}

// The statement must be prepared and bound by the caller. An error in the middle drops the rows
// gathered so far.
DbResult<std::vector<std::string>> collect_text_column(Statement& stmt) {
    std::vector<std::string> out;
    while (true) {
        auto more = stmt.step();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto v = stmt.row().get_string(0);
        if (!v) return std::unexpected(std::move(v.error()));
        out.push_back(std::move(*v));
    }
    return out;
}

DbResult<std::vector<KeyedEmbedding>> collect_keyed_embeddings(Statement& stmt) {
    std::vector<KeyedEmbedding> out;
    while (true) {
        auto more = stmt.step();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        Row row = stmt.row();
        RowReader r(row);
        // The blob is copied into the entry's own vector, so the result does not depend on the
        // statement after the next step.
        KeyedEmbedding e{.memory_id = r.i64(0), .key = r.string(1), .embedding = r.blob(2)};
        auto ok = r.finish(std::move(e));
        if (!ok) return std::unexpected(std::move(ok.error()));
        out.push_back(std::move(*ok));
    }
    return out;
}

}  // namespace orvo::db
