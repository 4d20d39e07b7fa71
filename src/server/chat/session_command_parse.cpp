/*
 * Reads two kinds of outside text: a chat message that may name a command, and a service's JSON
 * list of models. Neither reader reports an error; what does not fit gives no command or a shorter
 * list.
 */
#include "server/chat/session_command_parse.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "server/chat/slash_command_word.h"

namespace orvo::server {

std::optional<ParsedSessionCommand> parse_session_command(std::string_view text) {
    auto split = split_slash_command(text);
    if (!split) return std::nullopt;
    const std::string& word = split->word;
    std::string& argument = split->argument;
    // Moves the argument out, so it may run once per call; each use below returns at once.
    auto named = [&](SessionCommand c) { return ParsedSessionCommand{c, std::move(argument)}; };
    if (word == "/help") return named(SessionCommand::help);
    if (word == "/new") return named(SessionCommand::new_chat);
    if (word == "/clear") return named(SessionCommand::clear);
    if (word == "/compact") return named(SessionCommand::compact);
    if (word == "/status") return named(SessionCommand::status);
    if (word == "/model") return named(SessionCommand::model);
    return std::nullopt;
}

std::vector<std::string> parse_served_models(std::string_view body) {
    constexpr std::size_t kMaxServedModels = 100;
    std::vector<std::string> ids;
    // With exceptions turned off, broken JSON gives a discarded value, which is no object and so
    // ends in the empty list.
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (!doc.is_object()) return ids;
    auto data = doc.find("data");
    if (data == doc.end() || !data->is_array()) return ids;
    for (const auto& m : *data) {
        if (!m.is_object()) continue;
        auto id = m.find("id");
        if (id == m.end() || !id->is_string()) continue;
        auto text = id->get<std::string>();
        // An id is shown in a code span of the reply: one that would break out of it is no id.
        const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
            // The cast matters where char is signed: the bytes of a non-ASCII letter would be
            // negative there and count as control characters.
            return c == '`' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
        if (text.empty() || !plain || std::find(ids.begin(), ids.end(), text) != ids.end()) continue;
        ids.push_back(std::move(text));
        // The limit counts accepted ids, so skipped entries and repeats do not use it up.
        if (ids.size() == kMaxServedModels) break;
    }
    return ids;
}

}  // namespace orvo::server
