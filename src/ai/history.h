#pragma once
// What both HTTP providers do to a history before converting it: pairing
// tool calls with their results, and cutting the system prompt at the
// request's cache breakpoints.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ai/provider.h"

namespace orvo::ai {

struct PairingSets {
    std::unordered_set<std::string> called;    // ids of assistant tool calls
    std::unordered_set<std::string> answered;  // tool_call_ids of tool results
};

// One pass over the history; values that do not read as lists add nothing.
PairingSets pairing_sets(const std::vector<Message>& messages);

struct SystemSegment {
    std::string_view text;
    bool at_breakpoint = false;  // ended at a breakpoint (not the tail)
};

// Cuts `text` at each offset in list order: an offset is lowered to the
// text's length (and to a character boundary); one not beyond the previous
// cut is skipped. What remains after the last cut is a tail segment. An
// empty offset list gives the whole text as one tail segment; an empty text
// gives nothing.
std::vector<SystemSegment> split_system(std::string_view text, const std::vector<std::size_t>& offsets);

}  // namespace orvo::ai
