#pragma once
// Background memory embedding: a memory's text ("{key}: {value}") is cut
// with chunk_text, the pieces are embedded in one request, and then, in one
// transaction, the memory's earlier chunks go and the new chunk rows (source
// "memory") come in with their embeddings. A failed request leaves the
// earlier rows as they were. After a batch that wrote any embedding the
// owner's cached vector index is invalidated.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::ai {
class EmbeddingProvider;
}
namespace orvo::db {
class Store;
}

namespace orvo::agent::memory {

// (namespace, key) of one memory of the batch's owner.
using MemoryKey = std::pair<std::string, std::string>;

// Embeds the named memories of `owner`, one request per memory, in order.
// A memory that is missing or cannot be read is skipped silently; failures
// are logged (target orvo_agent::memory). The number of embedding rows
// written.
std::size_t embed_memories(const db::Store& store, const ai::EmbeddingProvider& embedder,
                           const std::vector<MemoryKey>& batch, std::string_view owner);

// Starts embed_memories as a task of its own, tracked as in-flight memory
// work (the shutdown waits for it), and returns at once; starts nothing
// without a store, an embedder or a memory to embed.
void spawn_memory_embedding(std::shared_ptr<db::Store> store, std::shared_ptr<ai::EmbeddingProvider> embedder,
                            std::vector<MemoryKey> batch, std::string owner);

// What start-up builds when an embedding provider exists and hands to the
// memory routes and the tools: starts the background embedding of stored
// memories.
class MemoryEmbedder {
public:
    MemoryEmbedder(std::shared_ptr<db::Store> store, std::shared_ptr<ai::EmbeddingProvider> embedder)
        : store_(std::move(store)), embedder_(std::move(embedder)) {}

    void embed_in_background(std::vector<MemoryKey> batch, std::string owner) const;
    // One memory, as the tools' memory hook does.
    void embed_one(std::string_view namespace_, std::string_view key, std::string_view owner) const {
        embed_in_background({MemoryKey{std::string(namespace_), std::string(key)}}, std::string(owner));
    }

    const std::shared_ptr<ai::EmbeddingProvider>& embedder() const { return embedder_; }

private:
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<ai::EmbeddingProvider> embedder_;
};

}  // namespace orvo::agent::memory
