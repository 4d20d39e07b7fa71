#pragma once
// Fact extraction after a run, in the background and debounced: a
// session's qualifying runs are counted and only every third schedules an
// extraction, which waits five seconds; a newer one for the same session
// replaces a waiting one. An extraction reads every message of the session
// since the last extraction this process ran for it (the whole session the
// first time), within the conversation budget of the prompt.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/memory/memory_facts.h"
#include "agent/memory/run_memory.h"
#include "agent/run_request.h"
#include "agent/sessions/session_store.h"
#include "ai/provider.h"
#include "config/models.h"
#include "core/cancellation.h"
#include "db/store.h"

namespace orvo::agent {
class SessionManager;
}
namespace orvo::ai {
class EmbeddingProvider;
}

namespace orvo::agent::memory {

inline constexpr std::chrono::milliseconds k_extraction_delay{5'000};
inline constexpr std::uint32_t k_runs_per_extraction = 3;
// Sessions whose counts are kept; beyond it the least recently seen go.
inline constexpr std::size_t k_tracked_sessions = 4096;

// Everything one delayed extraction needs, owned by its task.
struct ExtractionJob {
    std::vector<ChatMessage> messages;  // since the last extraction, oldest first
    std::string owner_id;
    std::vector<MemoryTopic> topics;
    std::string session_id;
    std::shared_ptr<ProviderList> providers;
    // The run's own provider and model, used unless the catalog names an
    // auxiliary model whose provider is configured.
    ai::ProviderHandle run_provider;
    std::string run_model;
    std::shared_ptr<db::Store> store;
    // The model catalog, read when the task fires; absent: models.yaml.
    std::function<config::ModelsConfig()> load_catalog;
    // The facts written are embedded in the background with it; absent:
    // nothing is embedded.
    std::shared_ptr<ai::EmbeddingProvider> embedder;
    std::chrono::milliseconds call_limit{120'000};
};

class MemoryDebouncer {
public:
    explicit MemoryDebouncer(std::chrono::milliseconds delay = k_extraction_delay,
                             std::size_t tracked_sessions = k_tracked_sessions);
    MemoryDebouncer(const MemoryDebouncer&) = delete;
    MemoryDebouncer& operator=(const MemoryDebouncer&) = delete;

    // The process-wide one, made on first use.
    static MemoryDebouncer& global();

    // Counts the run; on every third, starts the delayed extraction (its
    // handle tracked as in flight) after cancelling one still waiting for
    // the session. Never waits for an extraction. True when it started one.
    bool schedule_extraction(const std::string& session_id, ExtractionJob job);

    // The messages after the last one the session's latest extraction read;
    // all of them when there was none, or when that message is gone.
    std::vector<ChatMessage> messages_since_last_extraction(const std::string& session_id,
                                                            const std::vector<ChatMessage>& messages);

    std::size_t tracked_sessions() const;

    // The counts, marks and waiting extractions (defined with the code).
    struct State;

private:
    std::chrono::milliseconds delay_;
    // Shared with the delayed tasks, which may outlive a call.
    std::shared_ptr<State> state_;
};

// What the run hands to the post-run step.
using PostRunExtraction = RunMemory;

// The run loop's step at the end of every run: a run counts when a
// provider is configured, memory writes are on and the session's last user
// message has a reply. True when an extraction was scheduled.
bool post_run_extraction(const PostRunExtraction& run, MemoryDebouncer& debouncer = MemoryDebouncer::global());

}  // namespace orvo::agent::memory
