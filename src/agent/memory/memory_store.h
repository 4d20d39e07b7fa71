#pragma once
// Writes the facts of one extraction for one owner: each fact prepared
// (layer, normalised key, cleaned texts, confidence), passed through the
// stage-0 guard, then upserted; a style fact seen again is reinforced
// instead (its confidence raised, its count and time moved, its wording
// kept). Failures are logged per fact and the next one is tried.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "agent/memory/memory_facts.h"
#include "db/store.h"

namespace orvo::agent::memory {

// (namespace, key) of an ordinary fact that was written.
using WrittenMemory = std::pair<std::string, std::string>;

// Blocking database calls on the caller's thread. Gives the ordinary facts
// written, in order, which the background embedding takes; style facts are
// never among them.
std::vector<WrittenMemory> store_memory_fact(const db::Store& store, const ExtractedFacts& facts,
                                             const std::string& owner_id, const std::vector<MemoryTopic>& topics);

// c + (1 − c) × 0.2, never above 1.
double reinforced_confidence(double c);

}  // namespace orvo::agent::memory
