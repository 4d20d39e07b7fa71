#pragma once
// Memory chunks (pieces of memories and transcripts made for embedding),
// their embedding vectors, and the keyword search over memories.
//
// An embedding is stored as its components in IEEE-754 binary32, 4 bytes
// each, little-endian, no header; readers take the dimension count from the
// blob length.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/statement.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

struct MemoryChunk {
    std::int64_t id = 0;
    std::optional<std::int64_t> memory_id;
    std::string text;
    std::optional<std::string> source;

    bool operator==(const MemoryChunk&) const = default;
};

struct NewMemoryChunk {
    std::optional<std::int64_t> memory_id;  // absent for transcript chunks
    std::int64_t chunk_index = 0;
    std::string_view text;
    std::string_view source;  // 'memory' or 'session'
    std::string_view path;
    std::int64_t start_char = 0;
    std::int64_t end_char = 0;
    std::string_view model;
    std::string_view user_id;  // the owner scope
};

// One row of the bulk read: the bytes are a view into the list that holds it.
struct ChunkEmbedding {
    std::int64_t chunk_id = 0;
    std::span<const std::uint8_t> embedding;
};

// The rows of one bulk read of embeddings. The bytes of all rows are kept in
// a few large blocks owned by the list (a vector index reads hundreds of
// megabytes at once; one allocation per row would cost more than the read),
// so the views stay valid as long as the list, moves included.
class ChunkEmbeddingList {
public:
    ChunkEmbeddingList();
    ~ChunkEmbeddingList();
    ChunkEmbeddingList(ChunkEmbeddingList&&) noexcept;
    ChunkEmbeddingList& operator=(ChunkEmbeddingList&&) noexcept;
    ChunkEmbeddingList(const ChunkEmbeddingList&) = delete;
    ChunkEmbeddingList& operator=(const ChunkEmbeddingList&) = delete;

    // Copies `bytes` into the list's storage.
    void add(std::int64_t chunk_id, std::span<const std::uint8_t> bytes);

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    const ChunkEmbedding& operator[](std::size_t i) const { return rows_[i]; }
    const ChunkEmbedding* data() const { return rows_.data(); }
    auto begin() const { return rows_.begin(); }
    auto end() const { return rows_.end(); }

private:
    struct Block {
        std::uint8_t* bytes = nullptr;
        std::size_t used = 0;
        std::size_t capacity = 0;
    };
    void release();

    std::vector<Block> blocks_;
    std::vector<ChunkEmbedding> rows_;
};

struct MemoryFtsHit {
    std::int64_t memory_id = 0;
    double rank = 0;  // smaller is a better match

    bool operator==(const MemoryFtsHit&) const = default;
};

// The stored bytes of a vector, and back (a trailing partial component is
// ignored).
std::vector<std::uint8_t> embedding_to_bytes(std::span<const float> vector);
std::vector<float> embedding_from_bytes(std::span<const std::uint8_t> bytes);

types::Result<std::optional<MemoryChunk>> get_memory_chunk(const Store& store, std::int64_t id);
// The new chunk's id.
types::Result<std::int64_t> insert_memory_chunk(const Store& store, const NewMemoryChunk& chunk);
// Removes a memory's chunks with their embeddings and full-text entries.
types::Result<void> delete_memory_chunks(const Store& store, std::int64_t memory_id);
types::Result<void> insert_memory_embedding(const Store& store, std::int64_t chunk_id, std::string_view model,
                                            std::int64_t dimensions, std::span<const std::uint8_t> embedding);
// Every embedding of the owner's chunks for the model, in no set order: the
// bulk read behind the vector index.
types::Result<ChunkEmbeddingList> list_chunk_embeddings(const Store& store, std::string_view user_id,
                                                        std::string_view model);

// The FTS5 match expression of a free query text: its words, cleaned down to
// letters, digits, '-' and '_', each quoted, joined by " OR ".
std::string build_fts_query(std::string_view query);
// Best matches first among the memories of the given owners; an empty owner
// list gives an empty list without touching the database.
types::Result<std::vector<MemoryFtsHit>> search_memories_fts(const Store& store, std::string_view query,
                                                             const std::vector<std::string>& owner_ids,
                                                             std::int64_t limit);

// Readers for statements of other modules over these tables: one text
// column per row; (memory id, key, embedding) per row.
DbResult<std::vector<std::string>> collect_text_column(Statement& stmt);
struct KeyedEmbedding {
    std::int64_t memory_id = 0;
    std::string key;
    std::vector<std::uint8_t> embedding;

    bool operator==(const KeyedEmbedding&) const = default;
};
DbResult<std::vector<KeyedEmbedding>> collect_keyed_embeddings(Statement& stmt);

}  // namespace orvo::db
