/*
 * Splits the tool calls of one answer into those that may run side by side and those that wait
 * their turn. A single pass keeps call order within both lists, and each file change is compared
 * with the paths of the changes already admitted to the batch.
 */
#include "agent/concurrency/tool_batches.h"

#include <filesystem>

namespace orvo::agent::concurrency {
namespace {

// True when one path equals the other or lies inside it, compared
// component by component ("a/b" holds "a/b/c", not "a/bc").
bool overlaps(std::string_view a, std::string_view b) {
    const std::filesystem::path pa = std::filesystem::path(a).lexically_normal();
    const std::filesystem::path pb = std::filesystem::path(b).lexically_normal();
    auto ia = pa.begin();
    auto ib = pb.begin();
    for (; ia != pa.end() && ib != pb.end(); ++ia, ++ib) {
        // Normalised "a/b/" ends in an empty component; stopping there lets it still hold "a/b/c".
        if (ia->empty() || ib->empty()) break;  // a trailing separator
        if (*ia != *ib) return false;
    }
    return true;
}

}  // namespace

ToolBatchPlan partition_tool_calls(const std::vector<PlannedCall>& calls) {
    ToolBatchPlan plan;
    std::vector<std::string_view> admitted_paths;
    std::size_t admitted = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const PlannedCall& c = calls[i];
        if (c.safe) {
            plan.concurrent.push_back(i);
            continue;
        }
        if (admitted < max_concurrent_file_changes) {
            const auto& paths = c.changed_paths;
            // A call that is neither safe nor names a path can never be clear, so it goes to the
            // sequential list.
            bool clear = !paths.empty();
            for (std::string_view p : paths) {
                for (auto q : admitted_paths) clear = clear && !overlaps(p, q);
            }
            if (clear) {
                ++admitted;
                // The stored views point into `calls`, which outlives them.
                admitted_paths.insert(admitted_paths.end(), paths.begin(), paths.end());
                plan.concurrent.push_back(i);
                continue;
            }
        }
        plan.sequential.push_back(i);
    }
    return plan;
}

}  // namespace orvo::agent::concurrency
