#include "tools/command_match.h"

#include <algorithm>

#include "core/text.h"
#include "tools/operations.h"

namespace orvo::tools {

bool is_command_approved(std::span<const std::string> approved, std::string_view command) {
    const std::string_view trimmed = core::trim_unicode(command);
    if (!is_simple_command(trimmed)) return false;
    auto listed = [&](std::string_view text) { return std::ranges::find(approved, text) != approved.end(); };
    if (listed(trimmed)) return true;
    const auto words = core::split_unicode_whitespace(trimmed);
    if (words.empty()) return false;
    std::string joined;
    for (auto w : words) {
        if (!joined.empty()) joined.push_back(' ');
        joined.append(w);
    }
    if (listed(joined)) return true;
    // A prefix covers the command only when it is a program pattern: an
    // entry remembered for one exact command ("rm build") must not cover
    // that command with more arguments ("rm build /").
    auto prefix_pattern = [&](const std::string& prefix) {
        if (!listed(prefix)) return false;
        auto p = command_approval_prefix(prefix);
        return p && !p->exact && p->pattern == prefix;
    };
    if (prefix_pattern(std::string(words[0]))) return true;
    return words.size() >= 2 && prefix_pattern(std::string(words[0]) + " " + std::string(words[1]));
}

}  // namespace orvo::tools
