#pragma once
// What the memory routes owe the recall after they change stored memories:
// a memory whose value changed is embedded again in the background (its old
// chunks went with the change) and its owner's vector index is dropped; a
// deleted memory's owner loses its index too, so that no search finds the
// removed vectors.
#include <optional>

#include "db/memory_queries.h"

namespace orvo::agent::memory {
class MemoryEmbedder;
}

namespace orvo::server {

// `embedder` may be null (no embedding provider): nothing is embedded.
void after_memory_change(agent::memory::MemoryEmbedder* embedder, const std::optional<db::MemoryEntry>& before,
                         const std::optional<db::MemoryEntry>& after);
void after_memory_delete(const std::optional<db::MemoryEntry>& deleted);

}  // namespace orvo::server
