#pragma once
// Handlers of the memory routes (/memories...).
#include <memory>

#include "server/http/api_routes.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent::memory {
class MemoryEmbedder;
}

namespace orvo::server {

// What the memory routes use: the store, and the embedder that embeds a
// changed memory again (null without an embedding provider).
struct MemoryRoutes {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<agent::memory::MemoryEmbedder> embedder;
};

void register_memory_handlers(MemoryRoutes parts, ApiHandlers& api);

}  // namespace orvo::server
