#pragma once
// The word and argument of a slash command: the text trimmed of Unicode
// white space, its word up to the first space (U+0020 only; a tab does not
// separate) in full Unicode lower case, and the rest trimmed. Nothing when
// the trimmed text does not begin with "/". Shared by the interface's
// session commands and the commands of cloud conversations, which keep
// their own tables.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::server {

struct SlashCommandWord {
    std::string word;  // "/help"
    std::string argument;
    bool operator==(const SlashCommandWord&) const = default;
};

std::optional<SlashCommandWord> split_slash_command(std::string_view text);

}  // namespace orvo::server
