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

#include "server/startup_context.h"
#include "types/error.h"

namespace orvo::ai {
class EmbeddingProvider;
}
namespace orvo::db {
class Store;
}

namespace orvo::server {

// None when no profile qualifies or the profiles cannot be read.
std::shared_ptr<ai::EmbeddingProvider> choose_embedding_provider(const std::shared_ptr<db::Store>& store,
                                                                 const config::Config& config,
                                                                 const std::optional<std::string>& bot_id);

// Sets `memory_search` (always, given a store), `embedding_provider` and
// `memory_embedder` (with a provider), and starts the backfill and prewarm
// task (with a provider).
types::Result<void> memory_recall_step(StartupContext& ctx);

}  // namespace orvo::server
