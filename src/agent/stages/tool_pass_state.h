#pragma once
// What the tool pass keeps for the whole run: what the repetition guards
// read and the result bookkeeping (agent/stages/tool_*.cpp).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "tools/tool_context.h"

namespace orvo::agent::stages {

struct ToolPassState {
    struct CallFingerprint {
        std::uint64_t name = 0;
        std::uint64_t input = 0;
        std::uint64_t result = 0;
    };
    std::deque<CallFingerprint> call_history;    // the 10 newest calls
    std::deque<std::string> call_history_names;  // their tool names
    std::map<std::string, std::uint64_t> read_failures;
    std::unordered_map<std::string, std::uint32_t> spiral_counts;
    // The action the spiral backstop stopped.
    std::optional<std::string> spiral_action;
    // The identical-arguments reminders already sent in this run.
    std::set<std::string> identical_call_reminders;
    std::set<std::string> files_read;
    std::deque<std::uint64_t> recent_result_hashes;             // the 20 newest
    std::deque<std::pair<std::string, std::string>> doc_cache;  // the 5 newest (key, text)
    // One set for every tool pass of the run.
    std::shared_ptr<tools::SharedNameSet> loaded_skills = std::make_shared<tools::SharedNameSet>();
};

}  // namespace orvo::agent::stages
