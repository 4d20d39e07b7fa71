#pragma once
// Pairing of stored tool calls with their results before a model request:
// every assistant row with tool calls is followed at once by one tool row
// per call, in call order; a call without a stored result gets a synthetic
// "[Tool result unavailable]" result; results that answer no call in the
// history are left out. The stored rows are never changed.
//
//   auto rows = repair_tool_result_order(std::move(loaded));
#include <cstdint>
#include <vector>

#include "agent/sessions/session_store.h"

namespace orvo::agent {

// The content of the result made up for a call without a stored result.
inline constexpr const char* unavailable_tool_result = "[Tool result unavailable]";

// What one pass did (the four counters it logs at debug level).
struct ToolOrderRepairCounts {
    std::uint32_t reordered = 0;      // results placed after their call
    std::uint32_t orphaned = 0;       // results that answer no known call
    std::uint32_t orphaned_uses = 0;  // synthetic results added
    std::uint64_t unmatched = 0;      // results never placed

    bool operator==(const ToolOrderRepairCounts&) const = default;
};

// One pass over the rows in stored order. A result pairs with the nearest
// earlier unanswered call of its id (so providers that number their calls
// afresh per answer keep each result with its own turn); a result stored
// before any call of its id pairs with the first later unanswered one; a
// second result for a call already answered replaces the first. Rows of
// other roles are never moved, dropped or changed. Never fails.
std::vector<ChatMessage> repair_tool_result_order(std::vector<ChatMessage> rows,
                                                  ToolOrderRepairCounts* counts = nullptr);

}  // namespace orvo::agent
