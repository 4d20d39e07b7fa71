#pragma once
// Which tool calls of one answer may run side by side: calls their tool
// reports safe, and up to eight file changes whose paths do not overlap;
// every other call runs after the batch, one at a time, in call order.
#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::agent::concurrency {

inline constexpr std::size_t max_concurrent_file_changes = 8;

struct PlannedCall {
    std::string_view name;
    const nlohmann::json* input = nullptr;  // never null
    bool safe = false;                      // the tool's own answer for this input
};

// Positions into the planned list, each list in ascending order.
struct ToolBatchPlan {
    std::vector<std::size_t> concurrent;
    std::vector<std::size_t> sequential;
    bool operator==(const ToolBatchPlan&) const = default;
};

// The paths an `os` file change touches: the path, and for a move or copy
// the target too. Empty for any other call (and for a move or copy without
// a target).
std::vector<std::string_view> file_change_paths(std::string_view name, const nlohmann::json& input);

ToolBatchPlan partition_tool_calls(const std::vector<PlannedCall>& calls);

}  // namespace orvo::agent::concurrency
