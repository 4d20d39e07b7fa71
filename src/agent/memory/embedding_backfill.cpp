#include "agent/memory/embedding_backfill.h"

#include <map>
#include <string>
#include <vector>

#include "agent/memory/embedding.h"
#include "agent/memory/vector_index.h"
#include "ai/embedding.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/time.h"
#include "db/memory_chunk_queries.h"
#include "db/memory_vector_queries.h"

namespace orvo::agent::memory {

namespace {

const core::Logger& memory_log() {
    static const core::Logger l("orvo_agent::memory");
    return l;
}
const core::Logger& adapter_log() {
    static const core::Logger l("orvo_agent::search_adapter");
    return l;
}

std::int64_t now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::size_t backfill_memory_embeddings(const db::Store& store, const ai::EmbeddingProvider& embedder,
                                       const BackfillOptions& options) {
    // Memories without an embedding of this model: after a change of model
    // the stored memories are embedded again for the new one.
    auto listed = db::list_unembedded_memories(store, embedder.model());
    if (!listed) {
        memory_log().warn("embedding backfill: failed to list unembedded memories",
                          {{"error", listed.error().to_string()}});
        return 0;
    }
    if (listed->empty()) return 0;
    memory_log().info("embedding backfill starting", {{"count", listed->size()}});
    // Owners in order of their first memory, each owner's memories by id.
    std::vector<std::string> owners;
    std::map<std::string, std::vector<MemoryKey>> work;
    for (const auto& m : *listed) {
        auto [it, fresh] = work.try_emplace(m.user_id);
        if (fresh) owners.push_back(m.user_id);
        it->second.emplace_back(m.namespace_, m.key);
    }
    const std::size_t batch_size = std::max<std::size_t>(1, options.batch_size);
    std::size_t count = 0;
    for (const auto& owner : owners) {
        const auto& keys = work[owner];
        for (std::size_t at = 0; at < keys.size(); at += batch_size) {
            std::vector<MemoryKey> batch(keys.begin() + at, keys.begin() + std::min(keys.size(), at + batch_size));
            // Chunks left without an embedding are replaced together with the
            // new rows, in the same transaction.
            embed_memories(store, embedder, batch, owner);
            count += batch.size();
            core::sleep_for(options.pause);
        }
    }
    memory_log().info("embedding backfill complete", {{"count", count}});
    return count;
}

std::optional<std::size_t> prewarm_vector_indexes(const db::Store& store, const ai::EmbeddingProvider& embedder) {
    // The time makes the text new, so the call reaches the service instead
    // of the embedding cache.
    auto warm = embedder.embed({"orvo boot warmup " + std::to_string(now_millis())});
    if (!warm) adapter_log().debug("embedding provider warmup failed", {{"error", warm.error().to_string()}});
    const std::string model = embedder.model();
    auto users = db::list_embedding_users(store, model);
    if (!users) {
        adapter_log().debug("index prewarm: failed to list embedding users", {{"error", users.error().to_string()}});
        return std::nullopt;
    }
    auto& cache = VectorIndexCache::global();
    std::size_t indexes = 0;
    for (const auto& user : *users) {
        const auto gen = cache.generation(user);
        auto loaded = load_vector_index(store, user, model);
        if (!loaded) continue;
        // An owner invalidated while its rows were read keeps no stale index.
        if (cache.insert_if_current(user, std::make_shared<const VectorIndex>(std::move(*loaded)), gen)) ++indexes;
    }
    adapter_log().info("vector index prewarm complete", {{"indexes", indexes}});
    return indexes;
}

void prewarm_memory_index(const db::Store& store, const ai::EmbeddingProvider& embedder,
                          const BackfillOptions& options) {
    backfill_memory_embeddings(store, embedder, options);
    prewarm_vector_indexes(store, embedder);
}

}  // namespace orvo::agent::memory
