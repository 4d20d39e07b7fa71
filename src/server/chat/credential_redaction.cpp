#include "server/chat/credential_redaction.h"

#include <array>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "agent/text_util.h"
#include "core/utf8.h"
#include "db/settings_row_queries.h"

namespace orvo::server {
namespace {

constexpr std::array<std::string_view, 16> kCredentialCommands = {
    "/key",     "/auth",    "/login",    "/token",    "/oauth",      "/secret",      "/apikey",  "/signup",
    "/signin",  "/api-key", "/api_key",  "/connect",  "/password",   "/register",    "/credential", "/credentials",
};

// Full Unicode lower-casing (U+212A KELVIN SIGN becomes "k", U+0130 becomes
// "i" with a combining dot, and so on).
std::string lower_case(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Byte length of the text up to its first white-space character.
std::size_t first_word_length(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        auto len = core::decode_utf8_char(text, i, cp);
        if (len == 0) {
            ++i;  // an invalid byte is part of the word
            continue;
        }
        if (agent::is_unicode_space(cp)) break;
        i += len;
    }
    return i;
}

}  // namespace

std::optional<std::string> redact_credential_command(std::string_view message) {
    auto trimmed = agent::trim_unicode(message);
    if (trimmed.empty() || trimmed.front() != '/') return std::nullopt;
    auto word = trimmed.substr(0, first_word_length(trimmed));
    if (word.size() == trimmed.size()) return std::nullopt;  // a bare command carries no secret
    auto lowered = lower_case(word);
    for (auto command : kCredentialCommands) {
        if (lowered == command) return std::string(word) + " [redacted]";
    }
    return std::nullopt;
}

bool auto_install_deps_enabled(const db::Store& store) {
    auto row = db::get_settings(store);
    if (!row || !*row) return false;
    return (*row)->auto_install_deps == 1;
}

}  // namespace orvo::server
