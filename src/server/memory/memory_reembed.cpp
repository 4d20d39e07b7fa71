/*
 * Compares a memory's row before and after a write to decide whether its owner's vector index is
 * dropped and the new text embedded again.
 */
#include "server/memory/memory_reembed.h"

#include "agent/memory/embedding.h"
#include "agent/memory/vector_index.h"

namespace orvo::server {

void after_memory_change(agent::memory::MemoryEmbedder* embedder, const std::optional<db::MemoryEntry>& before,
                         const std::optional<db::MemoryEntry>& after) {
    // A change to tags or metadata alone stops here, because the vectors depend only on the value.
    if (!before || !after || before->value == after->value) return;
    agent::memory::invalidate_vector_index(after->user_id);
    if (embedder) embedder->embed_one(after->namespace_, after->key, after->user_id);
}

void after_memory_delete(const std::optional<db::MemoryEntry>& deleted) {
    if (deleted) agent::memory::invalidate_vector_index(deleted->user_id);
}

}  // namespace orvo::server
