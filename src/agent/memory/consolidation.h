#pragma once
// Memory consolidation: a background task that, every 30 minutes, shows
// each scope that was written to repeatedly since its last consolidation
// to a curator model and applies the curator's plan (updates, then
// deletions), re-embeds what changed and invalidates the scope's vector
// index. Once per start it also deletes the retired "daily/" layer. Logs
// under orvo_agent::memory_consolidation; nothing fails towards a caller.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/memory/curation_answers.h"
#include "agent/memory/curation_calls.h"
#include "agent/memory/memory_error.h"
#include "ai/provider.h"
#include "core/cancellation.h"
#include "db/memory_queries.h"
#include "types/error.h"

namespace orvo::ai {
class EmbeddingProvider;
}
namespace orvo::db {
class Store;
}
namespace orvo::agent {
class ProviderList;
}

namespace orvo::agent::memory {

struct ConsolidationCounts {
    std::int64_t kept = 0;
    std::int64_t updated = 0;
    std::int64_t deleted = 0;

    bool operator==(const ConsolidationCounts&) const = default;
};

struct ConsolidationOptions {
    std::chrono::milliseconds first_delay{60'000};
    std::chrono::milliseconds interval{1'800'000};
    std::chrono::seconds cooldown{86'400};
    std::chrono::milliseconds call_limit = k_curation_call_limit;
    // Unix seconds now; the system clock when empty.
    std::function<std::int64_t()> now;
    CatalogLoader load_catalog;
    core::CancellationToken stop = core::CancellationToken::none();
};

// What the passes of one process remember: when each scope was last tried,
// and which scopes are being consolidated. Each behind its own lock, held
// for one lookup or change only.
class ConsolidationState {
public:
    std::optional<std::int64_t> last_attempt(const std::string& scope) const;
    void set_last_attempt(const std::string& scope, std::int64_t at);
    bool begin(const std::string& scope);  // false when already under way
    void end(const std::string& scope);

private:
    mutable std::mutex attempts_mu_;
    std::map<std::string, std::int64_t> last_consolidation_attempt_;
    std::mutex running_mu_;
    std::set<std::string> scopes_in_consolidation_;
};

// Deletes every "daily/" memory; each one is logged at info (id, key,
// value). The number deleted.
types::Result<std::size_t> retire_daily_layer(const db::Store& store);

types::Result<void> reset_scope_activity(const db::Store& store, const std::string& scope);

// Updates (out-of-scope ids ignored), then deletions, re-embedding of the
// updated memories and invalidation of the scope's index when anything
// changed. `loaded` are the memories the curator was shown.
ConsolidationCounts apply_consolidation_plan(const db::Store& store, const ai::EmbeddingProvider* embedder,
                                             const std::string& scope, const std::vector<db::MemoryEntry>& loaded,
                                             const ConsolidationPlan& plan);

// One scope: its 200 most read memories (as many as fit 60 KB of fact
// lines) to the curator, its plan applied. A plan that cannot be read, or
// would delete more than consolidation_delete_cap of the facts shown, is an
// error (Unreadable, Refused) and changes nothing.
MemoryResult<ConsolidationCounts> consolidate_scope(const db::Store& store, const ai::ProviderHandle& provider,
                                                    const std::string& model, const ai::EmbeddingProvider* embedder,
                                                    const std::string& scope, const ConsolidationOptions& options = {});

// One pass over every scope, most memories first.
void consolidate_memories(const db::Store& store, const ProviderList& providers,
                          const ai::EmbeddingProvider* embedder, ConsolidationState& state,
                          const ConsolidationOptions& options = {});

// One tick of the schedule: skipped when the plugin setting
// orvo/memory_consolidation is exactly "disabled", else one pass.
void consolidation_tick(const db::Store& store, const ProviderList& providers, const ai::EmbeddingProvider* embedder,
                        ConsolidationState& state, const ConsolidationOptions& options = {});

// The task's whole life: the daily-layer sweep, the first delay, then a
// tick every interval (late ticks run at once, none is dropped) until
// `options.stop` fires.
void run_memory_consolidation(std::shared_ptr<db::Store> store, std::shared_ptr<ProviderList> providers,
                              std::shared_ptr<ai::EmbeddingProvider> embedder, ConsolidationOptions options);

// Publishes the provider list for write-time curation (once), then starts
// the consolidation task and returns at once.
void start_memory_consolidation(std::shared_ptr<db::Store> store, std::shared_ptr<ProviderList> providers,
                                std::shared_ptr<ai::EmbeddingProvider> embedder);

}  // namespace orvo::agent::memory
