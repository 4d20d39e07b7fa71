#include "server/chat/credential_redaction.h"

#include <array>

#include "core/text.h"
#include "core/utf8.h"
#include "db/settings_row_queries.h"

namespace orvo::server {
namespace {

constexpr std::array<std::string_view, 16> kCredentialCommands = {
    "/key",     "/auth",    "/login",    "/token",    "/oauth",      "/secret",      "/apikey",  "/signup",
    "/signin",  "/api-key", "/api_key",  "/connect",  "/password",   "/register",    "/credential", "/credentials",
};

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
        if (core::is_unicode_space(cp)) break;
        i += len;
    }
    return i;
}

}  // namespace

std::optional<std::string> redact_credential_command(std::string_view message) {
    auto trimmed = core::trim_unicode(message);
    if (trimmed.empty() || trimmed.front() != '/') return std::nullopt;
    auto word = trimmed.substr(0, first_word_length(trimmed));
    if (word.size() == trimmed.size()) return std::nullopt;  // a bare command carries no secret
    // Full Unicode lower-casing: U+212A KELVIN SIGN becomes "k".
    auto lowered = core::lowercase_unicode(word);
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
