#pragma once
// The user's stop request: a plain stop phrase among the newest user
// messages ends a busy run from its third iteration on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/sessions/session_store.h"

namespace orvo::agent {

inline constexpr std::string_view user_stop_reason_text = "Circuit breaker: user requested stop. Halting agent loop.";
inline constexpr std::string_view user_stop_notice = "Stopped at your request.";
inline constexpr std::string_view user_stop_code = "user_requested_stop";

// Whether a whole message is a plain stop phrase ("stop", "halt", "that's
// enough", ...), lower-cased and trimmed of Unicode white space.
bool is_user_stop_phrase(std::string_view text);

// Over the session's rows (oldest first): looks at up to three of the newest
// rows whose role is "user" and whose content does not begin with
// "<system>", lower-cased and trimmed; a whole-message stop phrase there, in
// iteration 3 or later, gives the circuit breaker's reason text.
std::optional<std::string> check_user_stop_request(const std::vector<ChatMessage>& rows, std::uint64_t iteration);

}  // namespace orvo::agent
