#pragma once
// The memory checks, ranked search and background embedding of the agent
// area, as the `agent` tool's memory resource calls on them. The search
// and the embedder are optional: without them the resource's text search
// alone answers and nothing is embedded.
//
//   links.memory = std::make_shared<AgentMemoryServices>(state.memory_search, state.memory_embedder);
#include <memory>

#include "tools/agent_tool/memory_services.h"

namespace orvo::agent::memory {
class MemorySearchAdapter;
class MemoryEmbedder;
}  // namespace orvo::agent::memory

namespace orvo::server {

class AgentMemoryServices final : public tools::MemoryServices {
public:
    AgentMemoryServices(std::shared_ptr<const agent::memory::MemorySearchAdapter> search,
                        std::shared_ptr<const agent::memory::MemoryEmbedder> embedder)
        : search_(std::move(search)), embedder_(std::move(embedder)) {}

    std::optional<std::string> credential_kind(std::string_view value) const override;
    std::optional<std::string> write_refusal(std::string_view key, std::string_view value) const override;
    std::vector<tools::MemorySearchHit> search(std::string_view query, std::string_view owner,
                                               std::int64_t limit) const override;
    void stored(std::string_view namespace_, std::string_view key, std::string_view owner) const override;
    void forgotten(std::string_view owner) const override;

private:
    std::shared_ptr<const agent::memory::MemorySearchAdapter> search_;
    std::shared_ptr<const agent::memory::MemoryEmbedder> embedder_;
};

}  // namespace orvo::server
