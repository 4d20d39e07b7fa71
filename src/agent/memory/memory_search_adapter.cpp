#include "agent/memory/memory_search_adapter.h"

#include "ai/embedding.h"

namespace orvo::agent::memory {

MemorySearchAdapter::MemorySearchAdapter(std::shared_ptr<db::Store> store,
                                         std::shared_ptr<ai::EmbeddingProvider> embedder)
    : store_(std::move(store)), embedder_(std::move(embedder)) {}

std::vector<MemoryHit> MemorySearchAdapter::search(std::string_view query, std::string_view owner, std::size_t limit,
                                                   std::optional<double> min_score) const {
    if (!store_ || limit == 0) return {};
    IndexHandle index;
    if (embedder_) index = find_or_load_vector_index(*store_, owner, embedder_->model());
    return hybrid_search(*store_, query, owner, index, limit, min_score.value_or(k_default_min_score), embedder_.get());
}

std::vector<RecallHit> MemorySearchRecall::search(const std::string& query, const std::string& owner_id,
                                                  std::size_t limit, std::optional<double> min_score) {
    std::vector<RecallHit> out;
    if (!search_) return out;
    for (auto& hit : search_->search(query, owner_id, limit, min_score)) {
        out.push_back(RecallHit{hit.memory_id, std::move(hit.key), std::move(hit.value), std::move(hit.namespace_),
                                hit.score});
    }
    return out;
}

}  // namespace orvo::agent::memory
