#include "agent/memory/memory_json_answer.h"

#include "core/text.h"

namespace orvo::agent::memory {

std::optional<std::string> extract_json_object(std::string_view answer) {
    const std::string_view s = core::strip_code_fence(answer);

    const auto start = s.find('{');
    if (start == std::string_view::npos) return std::nullopt;
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::size_t i = start; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 1) return std::string(s.substr(start, i - start + 1));
            --depth;
        }
    }
    return std::nullopt;
}

}  // namespace orvo::agent::memory
