#pragma once
// Memory recall at start-up: the embedding provider chosen once from the
// stored auth profiles (a profile added later counts from the next start),
// the memory search adapter every run uses, the memory embedder, and the
// background task that embeds the memories still without vectors and then
// warms the vector index cache.
//
// The choice: active profiles only; "orvoai" ones (with the metadata member
// "ravik_provider" the JSON string "true") first, then "ollama", then
// "openai", each provider's highest priority first. The provider is wrapped
// in the embedding cache over the store.
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"

namespace orvo::ai {
class EmbeddingProvider;
}
namespace orvo::db {
class Store;
}
namespace orvo::agent::memory {
class MemorySearchAdapter;
class MemoryEmbedder;
}  // namespace orvo::agent::memory

namespace orvo::server {

// None when no profile qualifies or the profiles cannot be read.
std::shared_ptr<ai::EmbeddingProvider> choose_embedding_provider(const std::shared_ptr<db::Store>& store,
                                                                 const config::Config& config,
                                                                 const std::optional<std::string>& bot_id);

struct MemoryRecall {
    std::shared_ptr<ai::EmbeddingProvider> embedding_provider;   // empty without a provider
    std::shared_ptr<agent::memory::MemorySearchAdapter> search;  // always, given a store
    std::shared_ptr<agent::memory::MemoryEmbedder> embedder;     // empty without a provider
};

// Nothing without a store; with a provider, the backfill and prewarm task
// starts.
MemoryRecall start_memory_recall(const std::shared_ptr<db::Store>& store, const config::Config& config,
                                 const std::optional<std::string>& bot_id);

}  // namespace orvo::server
