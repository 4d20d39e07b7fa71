#pragma once
// What a run hands to its memory steps (the flush before compaction and the
// extraction at run end): whose memories, which session and the providers
// the side calls may use.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/memory/memory_facts.h"
#include "agent/run_request.h"
#include "ai/provider.h"
#include "config/models.h"
#include "db/store.h"

namespace orvo::agent {
class SessionManager;
}
namespace orvo::ai {
class EmbeddingProvider;
}

namespace orvo::agent::memory {

struct RunMemory {
    std::string session_id;
    std::string owner_id;  // the run's memory owner id
    std::vector<MemoryTopic> topics;
    std::shared_ptr<ProviderList> providers;
    // The run's own provider and model, unless the catalog names an
    // auxiliary model whose provider is configured; without one, the first
    // provider that is not the "ravik" gateway (else the first).
    ai::ProviderHandle run_provider;
    std::string run_model;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<SessionManager> sessions;
    bool memory_writes_disabled = false;
    std::function<config::ModelsConfig()> load_catalog;  // absent: models.yaml
    // Absent: the facts written are not embedded.
    std::shared_ptr<ai::EmbeddingProvider> embedder;
};

}  // namespace orvo::agent::memory
