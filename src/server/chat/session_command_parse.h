#pragma once
// The session command a chat text names, if any: the text trimmed of white
// space, its word up to the first space (U+0020 only) lower-cased, compared
// exactly with "/help", "/new", "/clear", "/compact", "/status" and
// "/model"; "/model" counts only without an argument.
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvo::server {

enum class SessionCommand : std::uint8_t { help, new_chat, clear, compact, model, status };

std::optional<SessionCommand> parse_session_command(std::string_view text);

}  // namespace orvo::server
