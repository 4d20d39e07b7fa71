#pragma once
// Personality synthesis: the strongest and freshest communication-style
// observations of a memory owner become one short directive to the agent,
// stored as the owner's memory tacit/personality "directive". A run starts
// one detached task at its end; every outcome only shows in that row and
// the log (orvo_agent::personality).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/memory/curation_calls.h"
#include "ai/provider.h"
#include "db/memory_queries.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
class ProviderList;
}
namespace orvo::agent::concurrency {
class ConcurrencyController;
}

namespace orvo::agent::memory {

inline constexpr std::string_view k_personality_namespace = "tacit/personality";
inline constexpr std::string_view k_personality_directive_key = "directive";
inline constexpr std::string_view k_personality_system =
    "You are a personality synthesis engine. Produce concise, actionable directives.";

struct StyleObservation {
    std::string key;
    std::string value;
    std::int64_t reinforced_count = 1;
    double confidence = 0.75;
};

struct PersonalityOptions {
    std::function<std::int64_t()> now;  // Unix seconds; the system clock when empty
    std::chrono::milliseconds call_limit = k_curation_call_limit;
};

// The observations of the loaded rows as the prompt takes them: decayed
// low-confidence ones dropped, highest reinforcement first (stable), at
// most 15. The stored directive is no observation.
std::vector<StyleObservation> select_style_observations(const std::vector<db::MemoryEntry>& rows, std::int64_t now);
// "- {key} = {value} (reinforced {n}x, confidence {c:.2})" lines.
std::string personality_prompt(const std::vector<StyleObservation>& observations);

// The whole synthesis for one owner with one provider.
void synthesize_personality(const ai::ProviderHandle& provider, const db::Store& store, std::string_view owner_id,
                            const PersonalityOptions& options = {});

// Starts the detached task: one model-call permit held throughout, the
// first provider that is not the "ravik" gateway (else the first one), then
// synthesize_personality. Tracked as in-flight memory work.
void spawn_personality_synthesis(std::string owner_id,
                                 std::shared_ptr<concurrency::ConcurrencyController> llm_permits,
                                 std::shared_ptr<ProviderList> providers, std::shared_ptr<db::Store> store);

}  // namespace orvo::agent::memory
