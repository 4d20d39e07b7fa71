#pragma once
// The memory search the agent runs call: the owner's cached vector index
// (loaded and cached on a miss when an embedding provider exists), then the
// hybrid search. Built once at start-up, with or without an embedding
// provider, and shared by every run.
//
//   auto hits = adapter.search(request_text, owner_id, 10, 0.0);
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/memory/hybrid_search.h"
#include "agent/memory/recall_source.h"

namespace orvo::ai {
class EmbeddingProvider;
}
namespace orvo::db {
class Store;
}

namespace orvo::agent::memory {

class MemorySearchAdapter {
public:
    MemorySearchAdapter(std::shared_ptr<db::Store> store, std::shared_ptr<ai::EmbeddingProvider> embedder);

    // Highest score first; never fails (errors give fewer hits). Without
    // `min_score` the default 0.3 applies; the runs pass 10 and 0.0.
    std::vector<MemoryHit> search(std::string_view query, std::string_view owner, std::size_t limit,
                                  std::optional<double> min_score = std::nullopt) const;

    const std::shared_ptr<ai::EmbeddingProvider>& embedder() const { return embedder_; }
    const std::shared_ptr<db::Store>& store() const { return store_; }

private:
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<ai::EmbeddingProvider> embedder_;
};

// The search as the runs' recall sees it.
class MemorySearchRecall final : public MemoryRecallSource {
public:
    explicit MemorySearchRecall(std::shared_ptr<const MemorySearchAdapter> search) : search_(std::move(search)) {}
    std::vector<RecallHit> search(const std::string& query, const std::string& owner_id, std::size_t limit,
                                  std::optional<double> min_score) override;

private:
    std::shared_ptr<const MemorySearchAdapter> search_;
};

}  // namespace orvo::agent::memory
