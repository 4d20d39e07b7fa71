#include "server/chat/session_command_parse.h"

#include <string>

#include "core/text.h"

namespace orvo::server {

std::optional<SessionCommand> parse_session_command(std::string_view text) {
    auto trimmed = core::trim_unicode(text);
    auto space = trimmed.find(' ');
    auto word = core::lowercase_unicode(trimmed.substr(0, space));
    auto argument =
        space == std::string_view::npos ? std::string_view{} : core::trim_unicode(trimmed.substr(space + 1));
    if (word == "/help") return SessionCommand::help;
    if (word == "/new") return SessionCommand::new_chat;
    if (word == "/clear") return SessionCommand::clear;
    if (word == "/compact") return SessionCommand::compact;
    if (word == "/status") return SessionCommand::status;
    if (word == "/model" && argument.empty()) return SessionCommand::model;
    return std::nullopt;
}

}  // namespace orvo::server
