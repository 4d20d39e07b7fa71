#pragma once
// The start-up task over stored embeddings, run once per process when an
// embedding provider exists: first the memories that have no embedding of
// the provider's model are embedded, owner by owner, in batches of at most
// 16 with a pause after each batch; then the provider is warmed up with one
// request and the vector index of every owner with embeddings of the model
// is loaded into the cache.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace orvo::ai {
class EmbeddingProvider;
}
namespace orvo::db {
class Store;
}

namespace orvo::agent::memory {

struct BackfillOptions {
    std::size_t batch_size = 16;
    std::chrono::milliseconds pause{500};
};

// The number of memories handed to the embedding (all that were listed).
std::size_t backfill_memory_embeddings(const db::Store& store, const ai::EmbeddingProvider& embedder,
                                       const BackfillOptions& options = {});

// The number of indexes put into the cache; none when the owners could not
// be listed.
std::optional<std::size_t> prewarm_vector_indexes(const db::Store& store, const ai::EmbeddingProvider& embedder);

// Both phases, one after the other, on the calling thread.
void prewarm_memory_index(const db::Store& store, const ai::EmbeddingProvider& embedder,
                          const BackfillOptions& options = {});

}  // namespace orvo::agent::memory
