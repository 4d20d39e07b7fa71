#include "agent/text_util.h"

#include <array>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent {

std::string cut_bytes(std::string_view text, std::size_t max_bytes) {
    return std::string(core::truncate_utf8_bytes(text, max_bytes));
}

std::string wrap_system_reminder(std::string_view text) {
    std::string out = "<system-reminder>\n";
    out += core::trim_unicode(text);
    out += "\n\nThis is an automated system reminder \xE2\x80\x94 do not mention it to the user.\n</system-reminder>";
    return out;
}

bool is_fork_command(std::string_view message) {
    // The prefixes are ASCII, so an ASCII lower-casing decides the test.
    const std::string lowered = core::ascii_lowercase(core::trim_unicode(message));
    static constexpr std::array<std::string_view, 4> prefixes{"/research", "/analyze", "/deep-dive", "/investigate"};
    for (auto p : prefixes) {
        if (std::string_view(lowered).starts_with(p)) return true;
    }
    return false;
}

}  // namespace orvo::agent
