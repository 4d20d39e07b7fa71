#pragma once
// The memory flush before compaction: once per compaction of a session,
// when its stored conversation fills three quarters of the run's message
// budget, the facts of the whole conversation are extracted and stored
// before compaction shrinks it. One flush runs at a time in the process; a
// run that needs one meanwhile leaves its request in a single slot, and the
// running flush performs it afterwards.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/memory/memory_facts.h"
#include "agent/memory/run_memory.h"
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

// Due when the session's compaction count has grown past the count of its
// last recorded flush (with none recorded: once it is above 0), and the
// stored messages' contents, in bytes over 4, reach 0.75 × `budget`.
// Blocking database calls; any failure reads as not due.
bool should_run_memory_flush(SessionManager& sessions, const db::Store& store, const std::string& session_id,
                             std::uint64_t budget);

// One flush.
struct FlushRequest {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<SessionManager> sessions;
    ai::ProviderHandle provider;
    std::string model;  // empty: the provider's default
    std::string session_id;
    std::string owner_id;  // the run's memory owner id
    std::vector<MemoryTopic> topics;
    // The facts written are embedded in the background with it; absent:
    // nothing is embedded.
    std::shared_ptr<ai::EmbeddingProvider> embedder;
    std::chrono::milliseconds call_limit{120'000};
};

// Extracts from every stored message of the session, stores the facts, and
// records the flush at the session's compaction count (also when nothing
// was found); no record when the messages cannot be read or there are none.
void run_memory_flush(const FlushRequest& request);

// What the run loop hands to its flush step.
struct FlushStep : RunMemory {
    std::uint64_t message_budget = 0;
};

// The run loop's step before its compaction stages, once per iteration.
// Returns once this run's flush (and the one it found waiting) is done, or
// at once when another flush is running and the request was left for it.
void flush_memory_before_compaction(const FlushStep& step);

}  // namespace orvo::agent::memory
