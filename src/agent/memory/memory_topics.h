#pragma once
// The memory topics an agent declares, read from its stored definition (the
// agents row's frontmatter, a JSON object): "memory": {"topics": [{"slug",
// "description"}, ...]}.
#include <string_view>
#include <vector>

#include "agent/memory/memory_facts.h"

namespace orvo::agent::memory {

// In the definition's order. A definition that is not a JSON object, or has
// no "memory" object with a "topics" array, declares none; an entry without
// a non-empty text "slug" is left out, a missing or non-text "description"
// reads as empty.
std::vector<MemoryTopic> agent_memory_topics(std::string_view definition_json);

}  // namespace orvo::agent::memory
