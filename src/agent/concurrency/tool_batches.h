#pragma once
// Which tool calls of one answer may run side by side: calls their tool
// reports safe, and up to eight file changes (the paths the tool's own rules
// give for the call) whose paths do not overlap;
// every other call runs after the batch, one at a time, in call order.
#include <cstddef>
#include <string>
#include <vector>

namespace orvo::agent::concurrency {

inline constexpr std::size_t max_concurrent_file_changes = 8;

struct PlannedCall {
    std::vector<std::string> changed_paths;  // the tool's own answer; empty: not a file change
    bool safe = false;                       // the tool's own answer for this input
};

// Positions into the planned list, each list in ascending order.
struct ToolBatchPlan {
    std::vector<std::size_t> concurrent;
    std::vector<std::size_t> sequential;
    bool operator==(const ToolBatchPlan&) const = default;
};

ToolBatchPlan partition_tool_calls(const std::vector<PlannedCall>& calls);

}  // namespace orvo::agent::concurrency
