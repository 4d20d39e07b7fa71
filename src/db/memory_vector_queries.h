#pragma once
// Queries of the memory recall over memory_chunks and memory_embeddings:
// the chunk full-text search of one owner, the stored vectors of chosen
// chunks, the memories still without an embedding of a model, the owners
// with embeddings of a model, and the replacement of a memory's chunks with
// their embeddings in one transaction.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/memory_chunk_queries.h"
#include "db/memory_queries.h"
#include "db/store.h"
#include "types/error.h"

namespace orvo::db {

struct ChunkFtsHit {
    std::int64_t chunk_id = 0;
    double rank = 0;  // smaller is a better match

    bool operator==(const ChunkFtsHit&) const = default;
};

// Best matches first among the owner's chunks (the owner itself, no parent
// scopes). `match` is a match expression from build_fts_query; an empty one
// gives no hits without touching the database.
types::Result<std::vector<ChunkFtsHit>> search_memory_chunks_fts(const Store& store, std::string_view match,
                                                                 std::string_view user_id, std::int64_t limit);

// The chunks and the memories with the given ids, in no set order; ids
// without a row are missing from the list.
types::Result<std::vector<MemoryChunk>> get_memory_chunks(const Store& store, std::span<const std::int64_t> ids);
types::Result<std::vector<MemoryEntry>> get_memories(const Store& store, std::span<const std::int64_t> ids);

// The stored vectors of `model` for the given chunks, (chunk id, floats);
// chunks without one are missing from the list.
types::Result<std::vector<std::pair<std::int64_t, std::vector<float>>>> get_chunk_vectors(
    const Store& store, std::string_view model, std::span<const std::int64_t> chunk_ids);

// The memories with no chunk that has an embedding of `model`, by id.
types::Result<std::vector<MemoryEntry>> list_unembedded_memories(const Store& store, std::string_view model);

// The owners with at least one embedding of `model`.
types::Result<std::vector<std::string>> list_embedding_users(const Store& store, std::string_view model);

// One message of a chat for the transcript index; `rowid` is the row's
// SQLite rowid, which grows with insertion order and is the index's mark.
struct TranscriptMessage {
    std::int64_t rowid = 0;
    std::string role;
    std::string content;

    bool operator==(const TranscriptMessage&) const = default;
};

// The chat's messages after `after_rowid` whose role is "user" or
// "assistant" and whose content is not empty, in stored order (creation
// time, then insertion).
types::Result<std::vector<TranscriptMessage>> list_transcript_messages(const Store& store, std::string_view chat_id,
                                                                       std::int64_t after_rowid);

struct ChunkWithVector {
    NewMemoryChunk chunk;
    std::int64_t dimensions = 0;
    std::span<const float> vector;
};

// In one BEGIN IMMEDIATE transaction: deletes the memory's chunks (their
// embeddings go with them) and writes the new chunk rows, each with its
// embedding. Nothing changes when any statement fails. The number of
// embedding rows written.
types::Result<std::size_t> replace_memory_chunks(const Store& store, std::int64_t memory_id,
                                                 std::span<const ChunkWithVector> chunks);

}  // namespace orvo::db
