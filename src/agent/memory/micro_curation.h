#pragma once
// Write-time curation: after a batch of one scope's memories was embedded,
// each memory meets its closest other memory of the scope (by stored chunk
// vectors, cosine at least 0.88, any namespace, another key), and a curator
// model decides whether both stay, the new one supersedes the old one, or
// the two merge into the one with the smaller id. Logs under
// orvo_agent::memory_consolidation; nothing fails towards the caller.
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/memory/curation_calls.h"
#include "agent/memory/embedding.h"
#include "ai/provider.h"

namespace orvo::ai {
class EmbeddingProvider;
}
namespace orvo::db {
class Store;
}

namespace orvo::agent::memory {

// cos(a, b) computed in double precision and clamped to [-1, 1]; none for
// vectors of different or zero length, a zero denominator or NaN.
std::optional<double> pair_similarity(std::span<const float> a, std::span<const float> b);

struct MicroCurationInput {
    const db::Store* store = nullptr;
    ai::ProviderHandle curator;
    std::string curator_model;  // empty: the provider's default
    const ai::EmbeddingProvider* embedder = nullptr;
    std::vector<MemoryKey> batch;
    std::string scope;
    std::chrono::milliseconds call_limit = k_curation_call_limit;
};

// One pass over the batch, in order. The scope's vectors are read once; a
// memory deleted by the pass is dropped from them and a merged memory's
// fresh vectors replace its old ones, so every item sees what the database
// now holds.
void micro_curate_memory(const MicroCurationInput& input);

// What background embedding runs after embedding a batch: nothing until
// start-up published the provider list, nothing without a model, and at
// most one pass per scope at a time (a batch that arrives meanwhile is not
// curated).
void curate_embedded_batch(const db::Store& store, const ai::EmbeddingProvider& embedder,
                           const std::vector<MemoryKey>& batch, const std::string& scope);

}  // namespace orvo::agent::memory
