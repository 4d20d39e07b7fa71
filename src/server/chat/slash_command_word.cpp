/*
 * Splits a command line without checking whether the command exists. "/Model  Foo " gives "/model"
 * and "Foo": only the word is lower-cased.
 */
#include "server/chat/slash_command_word.h"

#include "core/text.h"

namespace orvo::server {

std::optional<SlashCommandWord> split_slash_command(std::string_view text) {
    const auto trimmed = core::trim_unicode(text);
    if (!trimmed.starts_with('/')) return std::nullopt;
    const auto space = trimmed.find(' ');
    SlashCommandWord out;
    // Without a space the whole text is the word and the argument stays empty.
    out.word = core::lowercase_unicode(trimmed.substr(0, space));
    if (space != std::string_view::npos) out.argument = std::string(core::trim_unicode(trimmed.substr(space + 1)));
    return out;
}

}  // namespace orvo::server
