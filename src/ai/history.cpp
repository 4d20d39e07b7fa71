/*
 * Gathers tool ids from a history and slices a system prompt at given offsets; the two functions
 * share no state.
 */
#include "ai/history.h"

#include <algorithm>

#include "core/utf8.h"


namespace orvo::ai {

PairingSets pairing_sets(const std::vector<Message>& messages) {
    PairingSets sets;
    for (const auto& m : messages) {
        if (m.role == "assistant" && m.tool_calls) {
            if (auto calls = read_tool_calls(*m.tool_calls)) {
                for (auto& c : *calls) sets.called.insert(std::move(c.id));
            }
        } else if (m.role == "tool" && m.tool_results) {
            if (auto results = read_tool_results(*m.tool_results)) {
                for (auto& r : *results) sets.answered.insert(std::move(r.tool_call_id));
            }
        }
    }
    return sets;
}

// The segments are views, so the characters behind `text` must outlive the result. "abcdef" with
// offsets {2, 2, 9} gives "ab" and "cdef", both at a breakpoint, and no tail, since 9 is lowered
// to 6.
std::vector<SystemSegment> split_system(std::string_view text, const std::vector<std::size_t>& offsets) {
    std::vector<SystemSegment> out;
    if (text.empty()) return out;
    if (offsets.empty()) {
        out.push_back({text, false});
        return out;
    }
    std::size_t prev = 0;
    for (std::size_t off : offsets) {
        off = core::floor_char_boundary(text, std::min(off, text.size()));
        if (off <= prev) continue;
        out.push_back({text.substr(prev, off - prev), true});
        prev = off;
    }
    if (prev < text.size()) out.push_back({text.substr(prev), false});
    return out;
}

}  // namespace orvo::ai
