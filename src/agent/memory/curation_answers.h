#pragma once
// The curator's side of memory curation: the prompts that show stored
// memories to a curator model, and the strict readers of its answers. The
// answers are untrusted: a reader fails the whole answer on a repeated
// member, a missing one or a wrong type, and a plan that would delete more
// than a quarter of what it was shown is refused before anything applies.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/memory/memory_error.h"
#include "db/memory_queries.h"

namespace orvo::agent::memory {

// Every double quote preceded by a backslash; nothing else changes.
std::string escape_quotes(std::string_view text);

// ---- write-time curation of one close pair ----

inline constexpr double k_micro_similarity_floor = 0.88;

enum class MicroAction { Merge, Supersede, KeepBoth };

struct MicroVerdict {
    MicroAction action = MicroAction::KeepBoth;  // any other action text reads as keep-both
    std::optional<std::string> value;            // the merged fact; null reads as none
};

std::string micro_curation_prompt(const db::MemoryEntry& existing, const db::MemoryEntry& fresh);
// The JSON object of an answer (already cut out); the reader's message when
// it is not a verdict (Unreadable).
MemoryResult<MicroVerdict> read_micro_verdict(std::string_view object);

// ---- consolidation of one scope ----

inline constexpr std::int64_t k_consolidation_fact_limit = 200;
// The facts shown in one prompt: at most this many bytes of fact lines, so a
// large scope fits the curator's context; the rest waits for a later pass.
inline constexpr std::size_t k_consolidation_prompt_fact_bytes = 60 * 1024;

struct ConsolidationUpdate {
    std::int64_t id = 0;
    std::string value;
};

struct ConsolidationPlan {
    std::vector<std::int64_t> keep;
    std::vector<ConsolidationUpdate> update;
    std::vector<std::int64_t> delete_;
};

// `{"id": N, "ns": "...", "key": "...", "value": "..."}` for one memory.
std::string consolidation_fact_line(const db::MemoryEntry& m);
// How many of `loaded` (in order) one prompt shows: every fact whose line
// still fits the byte cap, at least the first one.
std::size_t consolidation_facts_shown(const std::vector<db::MemoryEntry>& loaded);
// The prompt for the first `shown` facts.
std::string consolidation_prompt(const std::vector<db::MemoryEntry>& loaded, std::size_t shown);
// The reader's message (Unreadable) when it is not a plan.
MemoryResult<ConsolidationPlan> read_consolidation_plan(std::string_view object);

// The most memories one plan may delete of `shown` facts: a quarter, at
// least one, and never all of them.
std::size_t consolidation_delete_cap(std::size_t shown);

}  // namespace orvo::agent::memory
