/*
 * Decides whether the newest user messages ask a run to stop, by normalising each text and
 * comparing the whole of it with a fixed phrase list.
 */
#include "agent/sessions/stop_request.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "core/text.h"

namespace orvo::agent {
namespace {

// Entries must be lower-case and without outer spaces, or the normalised text could never equal
// them.
constexpr std::array<std::string_view, 18> stop_phrases = {
    "stop",     "halt",      "quit",      "stop.",     "stop!",       "abort",
    "cancel",   "enough",    "stop it",   "enough.",   "ok stop",     "stop it.",
    "stop now", "break out", "stop stop", "just stop", "please stop", "that's enough"};

}  // namespace

bool is_user_stop_phrase(std::string_view text) {
    // Every phrase is ASCII: matching lower-case is enough, the one
    // non-ASCII letter whose lower case is ASCII (the Kelvin sign) included.
    const std::string lowered = core::lowercase_for_match(text);
    const std::string_view trimmed = core::trim_unicode(lowered);
    return std::find(stop_phrases.begin(), stop_phrases.end(), trimmed) != stop_phrases.end();
}

std::optional<std::string> check_user_stop_request(const std::vector<ChatMessage>& rows, std::uint64_t iteration) {
    if (iteration < 3) return std::nullopt;
    int inspected = 0;
    for (auto it = rows.rbegin(); it != rows.rend() && inspected < 3; ++it) {
        // Skipped rows do not use up the limit of three: with "ok", a tool row and "Stop " as the
        // newest, "Stop " is the second inspected and matches.
        if (it->role != "user" || it->content.starts_with("<system>")) continue;
        ++inspected;
        if (is_user_stop_phrase(it->content)) return std::string(user_stop_reason_text);
    }
    return std::nullopt;
}

}  // namespace orvo::agent
