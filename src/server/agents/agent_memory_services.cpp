/*
 * Connects the memory tools to the agent's memory code: secret detection and write rules before a
 * store, search, and index upkeep after a store or a removal. The search and embedding parts are
 * optional, and without them those calls do nothing.
 */
#include "server/agents/agent_memory_services.h"

#include <algorithm>

#include "agent/memory/embedding.h"
#include "agent/memory/memory_guard.h"
#include "agent/memory/memory_search_adapter.h"
#include "agent/memory/vector_index.h"

namespace orvo::server {

std::optional<std::string> AgentMemoryServices::credential_kind(std::string_view value) const {
    if (auto kind = agent::memory::detect_secret(value)) return std::string(*kind);
    return std::nullopt;
}

std::optional<std::string> AgentMemoryServices::write_refusal(std::string_view key, std::string_view value) const {
    // An explicit store is never refused as too thin; every other rule holds.
    if (auto rule = agent::memory::check_memory_write(key, value, true)) return std::string(*rule);
    return std::nullopt;
}

std::vector<tools::MemorySearchHit> AgentMemoryServices::search(std::string_view query, std::string_view owner,
                                                                std::int64_t limit) const {
    std::vector<tools::MemorySearchHit> out;
    // The limit must be checked before the cast below: -1 as a std::size_t would be the largest
    // possible count.
    if (!search_ || limit <= 0) return out;
    for (auto& hit : search_->search(query, owner, static_cast<std::size_t>(limit)))
        out.push_back({std::move(hit.namespace_), std::move(hit.key), std::move(hit.value), hit.score});
    return out;
}

void AgentMemoryServices::stored(std::string_view namespace_, std::string_view key, std::string_view owner) const {
    if (embedder_) embedder_->embed_one(namespace_, key, owner);
}

// Drops the index for the whole owner, not for a single entry.
void AgentMemoryServices::forgotten(std::string_view owner) const { agent::memory::invalidate_vector_index(owner); }

}  // namespace orvo::server
