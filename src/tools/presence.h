#pragma once
// Whether the user is looking at the interface, as the interface reports it.
#include <optional>
#include <string_view>

namespace orvo::tools {

enum class PresenceState { focused, unfocused, away };

// "focused", "unfocused", "away".
std::string_view presence_text(PresenceState state);

// Exact, case-sensitive match of the whole text; anything else is nothing.
std::optional<PresenceState> parse_presence_status(std::string_view text);

}  // namespace orvo::tools
