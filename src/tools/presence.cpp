#include "tools/presence.h"

namespace orvo::tools {

std::string_view presence_text(PresenceState state) {
    switch (state) {
        case PresenceState::focused: return "focused";
        case PresenceState::unfocused: return "unfocused";
        case PresenceState::away: return "away";
    }
    return "focused";
}

std::optional<PresenceState> parse_presence_status(std::string_view text) {
    if (text == "focused") return PresenceState::focused;
    if (text == "unfocused") return PresenceState::unfocused;
    if (text == "away") return PresenceState::away;
    return std::nullopt;
}

}  // namespace orvo::tools
