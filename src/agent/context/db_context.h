#pragma once
// The run's database context: whose memories the run reads (the memory
// owner id and the scopes it inherits), and the records loaded for the
// prompt: the agent profile, the user's profile and preferences, the learned
// personality directive, the best tacit memories ("tacit/..." namespaces)
// and the agent's plugin accounts.
//
//   auto owner = memory_owner_id(user, agent, isolated, key_ctx, session_ctx);
//   auto scopes = inherited_memory_scopes(user, agent, isolated, key_ctx || session_ctx);
//   DbContext ctx = load_db_context(store, owner.owner_id, agent, scopes);
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/memory_queries.h"
#include "db/profile_queries.h"
#include "db/store.h"

namespace orvo::agent {

// Ranking of the tacit memories.
inline constexpr double tacit_default_confidence = 0.75;
inline constexpr double tacit_decay_per_30_days = 0.7;
inline constexpr double tacit_recent_days = 14.0;
inline constexpr double tacit_recent_weight = 3.0;
inline constexpr std::size_t tacit_kept_per_query = 8;
inline constexpr double tacit_inherited_factor = 0.8;
inline constexpr std::size_t tacit_kept_in_context = 8;

struct MemoryOwner {
    std::string owner_id;
    // An isolated agent without a context id: memory writes stay off.
    bool no_context = false;

    bool operator==(const MemoryOwner&) const = default;
};

// The user id; for an agent "{user}:agent:{agent}"; for an agent that keeps
// its memories per context, that and ":ctx:" with the context id (the one
// from the session key first, else the one from the session record).
MemoryOwner memory_owner_id(std::string_view user_id, std::string_view agent_id, bool context_isolated,
                            const std::optional<std::string>& key_context_id,
                            const std::optional<std::string>& session_context_id);

struct InheritedScope {
    std::string owner_id;
    std::string prefix;

    bool operator==(const InheritedScope&) const = default;
};

// The scopes a run reads besides its own: none without an agent; an
// isolated agent with a context reads its agent-wide "tacit/" memories;
// every agent reads the user's "tacit/preferences" and "tacit/personality".
std::vector<InheritedScope> inherited_memory_scopes(std::string_view user_id, std::string_view agent_id,
                                                    bool context_isolated, bool context_derivable);

struct ScoredMemory {
    db::MemoryEntry row;
    double score = 0;
};

// confidence (metadata "confidence", else 0.75) × max(access_count, 1) ×
// 0.7^(days since access / 30), raised for memories made in the last 14
// days to at least 3 × 0.7^(age / 30); best first (ties keep their order),
// at most 8. `now` is Unix seconds.
std::vector<ScoredMemory> score_tacit_memories(std::vector<db::MemoryEntry> rows, std::int64_t now);

struct AgentPluginAccount {
    std::string plugin_slug;
    std::string account_label;
    bool is_primary = false;

    bool operator==(const AgentPluginAccount&) const = default;
};

struct DbContext {
    std::optional<db::AgentProfile> agent_profile;
    std::optional<db::UserProfile> user_profile;
    std::optional<db::UserPreferences> user_preferences;
    std::optional<std::string> personality_directive;
    std::vector<ScoredMemory> tacit_memories;  // best first, distinct keys, at most 8
    std::vector<AgentPluginAccount> plugin_accounts;
};

// Never fails: a failed query leaves its part absent or empty. Logs
// "[telemetry] load_db_context" with the time of each step.
DbContext load_db_context(const db::Store& store, std::string_view owner_id, std::string_view agent_id,
                          const std::vector<InheritedScope>& scopes);

// The user whose memories a run reads: the request's user id when it names
// a row of `users`, else the local user; empty when neither can be read.
std::string memory_user_id(const db::Store& store, std::string_view request_user_id);

}  // namespace orvo::agent
