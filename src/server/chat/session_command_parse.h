#pragma once
// The session command a chat text names, if any: the text trimmed of white
// space, its word up to the first space (U+0020 only) lower-cased, compared
// exactly with "/help", "/new", "/clear", "/compact", "/status" and
// "/model". The rest of the text, trimmed, is the argument; only "/model"
// reads it (a model to switch to).
//
// Also the reader of the model list an OpenAI-compatible service serves,
// which "/model" offers beside the catalogue.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::server {

enum class SessionCommand : std::uint8_t { help, new_chat, clear, compact, model, status };

struct ParsedSessionCommand {
    SessionCommand command;
    std::string argument;
    bool operator==(const ParsedSessionCommand&) const = default;
};

std::optional<ParsedSessionCommand> parse_session_command(std::string_view text);

// The model ids of a GET {base}/models answer ({"data": [{"id": ...}, ...]}),
// in order and each once, at most 100; ids that are not non-empty texts, or
// hold a backtick or a control character, are skipped. Empty for anything else.
std::vector<std::string> parse_served_models(std::string_view body);

}  // namespace orvo::server
