#include "server/chat/prompt_lines.h"

#include "core/text.h"

namespace orvo::server {

std::string normalize_prompt_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    bool after_blank = false;
    for (char c : line) {
        // Multi-byte characters pass byte for byte: none of their bytes is a blank.
        if (c == ' ' || c == '\t') {
            if (!after_blank && !out.empty()) out += ' ';
            after_blank = true;
            continue;
        }
        out += c;
        after_blank = false;
    }
    // Only the end is trimmed: the start holds no blank, and other white
    // space at the start stays.
    const auto trimmed = core::trim_unicode(out);
    if (trimmed.empty()) return {};
    out.resize(static_cast<std::size_t>(trimmed.data() - out.data()) + trimmed.size());
    return out;
}

std::optional<std::string> PromptLines::next() {
    if (rest_.empty()) return std::nullopt;
    std::string_view line;
    if (auto nl = rest_.find('\n'); nl != std::string_view::npos) {
        line = rest_.substr(0, nl);
        rest_.remove_prefix(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    } else {
        line = rest_;
        rest_ = {};
    }
    return normalize_prompt_line(line);
}

}  // namespace orvo::server
