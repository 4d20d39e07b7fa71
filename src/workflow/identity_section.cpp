/*
 * Builds the text that tells an agent who it is, from its stored soul and up to eight memories.
 * Recent memories come first, then those from the second query that are not yet present. A failed
 * query only leaves its part out, and with nothing found there is no section at all.
 */
#include "workflow/identity_section.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/text.h"
#include "core/utf8.h"
#include "db/agent_queries.h"
#include "db/memory_queries.h"

namespace orvo::workflow {

namespace {

constexpr std::int64_t memories_per_query = 8;
constexpr std::size_t memories_shown = 8;
constexpr std::size_t memory_value_bytes = 300;

// Newlines become spaces so that each memory stays one bullet. The ellipsis comes on top of the
// 300-byte limit.
std::string shown_value(std::string value) {
    std::replace(value.begin(), value.end(), '\n', ' ');
    if (value.size() <= memory_value_bytes) return value;
    return std::string(core::truncate_utf8_bytes(value, memory_value_bytes)) + "…";
}

}  // namespace

std::optional<std::string> build_identity_and_memory_section(const db::Store& store, std::string_view agent_id) {
    if (agent_id.empty()) return std::nullopt;
    std::optional<std::string> soul;
    if (auto agent = db::get_agent(store, agent_id); agent && *agent && (*agent)->soul &&
                                                     !core::trim_unicode(*(*agent)->soul).empty())
        soul = *(*agent)->soul;
    std::vector<db::MemoryEntry> merged;
    if (auto recent = db::list_recent_agent_memories(store, agent_id, memories_per_query)) merged = std::move(*recent);
    if (auto used = db::list_memories_for_agent(store, agent_id, memories_per_query, 0)) {
        std::unordered_set<std::int64_t> ids;
        for (const auto& m : merged) ids.insert(m.id);
        // insert reports false for an id already merged, so a memory found by both queries appears
        // once, at its recent place.
        for (auto& m : *used)
            if (ids.insert(m.id).second) merged.push_back(std::move(m));
    }
    // Filtering before the resize keeps dropped entries from using up the eight places.
    std::erase_if(merged, [](const db::MemoryEntry& m) { return m.user_id.find(":ctx:") != std::string::npos; });
    if (merged.size() > memories_shown) merged.resize(memories_shown);
    if (!soul && merged.empty()) return std::nullopt;
    std::string out;
    if (soul)
        out += "## Who You Are\n\nEmbody this personality and tone. This is who you ARE — your voice, values, and "
               "boundaries.\n\n" +
               *soul + "\n\n";
    if (!merged.empty()) {
        out += "## Your Memory (recent and most-used)\n\n";
        for (auto& m : merged) out += "- [" + m.namespace_ + "/" + m.key + "] " + shown_value(std::move(m.value)) + "\n";
        out += "\n";
    }
    return out;
}

}  // namespace orvo::workflow
