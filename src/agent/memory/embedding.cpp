/*
 * Turns stored memories into chunk vectors and replaces their rows in the store, then invalidates
 * the owner's vector index. The work can run in the caller's thread through embed_memories or as a
 * tracked background task, which also passes the batch on to curation. Failures are logged at
 * debug level or skipped, one memory at a time, so the rest of a batch still goes through.
 */
#include "agent/memory/embedding.h"

#include "agent/memory/chunking.h"
#include "agent/memory/memory_tasks.h"
#include "agent/memory/micro_curation.h"
#include "agent/memory/vector_index.h"
#include "ai/embedding.h"
#include "core/log.h"
#include "core/runtime.h"
#include "db/memory_queries.h"
#include "db/memory_vector_queries.h"

namespace orvo::agent::memory {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_agent::memory");
    return l;
}

}  // namespace

std::size_t embed_memories(const db::Store& store, const ai::EmbeddingProvider& embedder,
                           const std::vector<MemoryKey>& batch, std::string_view owner) {
    std::size_t written = 0;
    for (const auto& [ns, key] : batch) {
        // The row is read again here, so the text embedded is the one stored now, not the one from
        // when the batch was queued. A failed lookup and a memory deleted meanwhile are both
        // skipped.
        auto row = db::get_memory_by_key(store, ns, key, owner);
        if (!row || !*row) continue;
        const db::MemoryEntry& m = **row;
        // The key is embedded together with the value, so key "editor" and value "vim" become
        // "editor: vim" and a search can match either. The chunk offsets stored below refer to
        // this joined text, not to the value alone.
        const std::string text = m.key + ": " + m.value;
        const auto pieces = chunk_text(text);
        if (pieces.empty()) continue;
        const std::string model = embedder.model();
        const auto dimensions = static_cast<std::int64_t>(embedder.dimensions());
        std::vector<std::string> texts;
        texts.reserve(pieces.size());
        for (const auto& p : pieces) texts.push_back(p.text);
        auto vectors = embedder.embed(texts);
        // Nothing has been written for this memory yet, so its earlier chunks stay in place when
        // the embedding fails.
        if (!vectors) {
            log().debug("failed to embed memory", {{"key", key}, {"error", vectors.error().to_string()}});
            continue;
        }
        // Pieces and vectors pair by position; extra ones of either are dropped.
        const std::size_t n = std::min(pieces.size(), vectors->size());
        std::vector<db::ChunkWithVector> rows;
        rows.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            rows.push_back({.chunk = {.memory_id = m.id,
                                      .chunk_index = static_cast<std::int64_t>(i),
                                      .text = pieces[i].text,
                                      .source = "memory",
                                      .path = "",
                                      .start_char = static_cast<std::int64_t>(pieces[i].start),
                                      .end_char = static_cast<std::int64_t>(pieces[i].end),
                                      .model = model,
                                      .user_id = owner},
                            .dimensions = dimensions,
                            .vector = (*vectors)[i]});
        }
        // The old rows go and the new ones come in one transaction, so two
        // embeddings of one memory at once never leave two sets of chunks.
        auto r = db::replace_memory_chunks(store, m.id, rows);
        if (!r) {
            log().debug("failed to store memory chunks", {{"memory_id", m.id}, {"error", r.error().to_string()}});
            continue;
        }
        written += *r;
    }
    // Runs once after the whole batch instead of per memory, and after the writes, so that an
    // index loaded afterwards sees the new chunks.
    if (written > 0) invalidate_vector_index(owner);
    return written;
}

void spawn_memory_embedding(std::shared_ptr<db::Store> store, std::shared_ptr<ai::EmbeddingProvider> embedder,
                            std::vector<MemoryKey> batch, std::string owner) {
    // A missing store or embedder means that no task starts; the caller is not told.
    if (!store || !embedder || batch.empty()) return;
    // Tracked, so that the shutdown waits for it like for the extraction
    // that wrote the memories.
    track_in_flight_task(core::spawn(
        [store = std::move(store), embedder = std::move(embedder), batch = std::move(batch), owner = std::move(owner)] {
            embed_memories(*store, *embedder, batch, owner);
            log().debug("background embedding complete", {{"count", batch.size()}});
            // Comes after the embedding because curation works on the batch just embedded. It runs
            // even when embed_memories wrote nothing, since that count is not looked at.
            curate_embedded_batch(*store, *embedder, batch, owner);
        },
        "memory embedding"));
}

void MemoryEmbedder::embed_in_background(std::vector<MemoryKey> batch, std::string owner) const {
    // The task gets its own shared pointers and no reference to this object, which may be
    // destroyed before the task ends.
    spawn_memory_embedding(store_, embedder_, std::move(batch), std::move(owner));
}

}  // namespace orvo::agent::memory
