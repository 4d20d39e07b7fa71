#include "config/env_expand.h"

#include <cstdio>

#include "core/text.h"
#include "core/utf8.h"
#include "types/environment.h"

namespace orvo::config {
namespace {

// Decodes the UTF-8 character at `i` (length 1 for a byte that does not
// decode).
std::size_t char_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
    if (len > 1 && (i + len > s.size() || !core::is_valid_utf8(s.substr(i, len)))) len = 1;
    if (len == 1) {
        cp = b0;
        return 1;
    }
    cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

// Letters, digits and "_" start and continue an unbraced name. Beyond ASCII,
// a character counts as a letter unless it is white space, Latin-1
// punctuation or a symbol/punctuation block.
bool is_name_char(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (core::is_unicode_space(c)) return false;
    if ((c >= 0x80 && c <= 0xBF && c != 0xAA && c != 0xB2 && c != 0xB3 && c != 0xB5 && c != 0xB9 && c != 0xBA &&
         c != 0xBC && c != 0xBD && c != 0xBE) ||
        c == 0xD7 || c == 0xF7) {
        return false;
    }
    if ((c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFF0F) || (c >= 0xFF1A && c <= 0xFF20)) {
        return false;
    }
    return true;
}

// The value in debug form: quoted, with escapes, invalid bytes as \xNN.
std::string debug_bytes(std::string_view v) {
    std::string out = "\"";
    for (std::size_t i = 0; i < v.size();) {
        char32_t c;
        std::size_t n = char_at(v, i, c);
        const auto b = static_cast<unsigned char>(v[i]);
        if (n == 1 && b >= 0x80) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[12];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
            out += buf;
        } else {
            out.append(v.substr(i, n));
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string lookup_error(const std::string& name, const std::string& cause) {
    return "error looking key '" + name + "' up: " + cause;
}

// Looks `name` up; a value that is not UTF-8 counts as unset. Gives the
// value, or the default when there is one, or the error text.
std::expected<std::string, std::string> resolve(const std::string& name, const std::optional<std::string_view>& dflt,
                                                const EnvLookup& lookup) {
    std::optional<std::string> raw = lookup(name);
    if (raw && core::is_valid_utf8(*raw)) return *raw;
    if (dflt) return std::string(*dflt);
    if (raw) return std::unexpected(lookup_error(name, "environment variable was not valid unicode: " + debug_bytes(*raw)));
    return std::unexpected(lookup_error(name, "environment variable not found"));
}

}  // namespace

std::expected<std::string, std::string> expand_env(std::string_view text) {
    return expand_env(text, [](const std::string& name) { return types::env_raw(name.c_str()); });
}

std::expected<std::string, std::string> expand_env(std::string_view text, const EnvLookup& lookup) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '$') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) {
            out += '$';
            ++i;
            continue;
        }
        const char next = text[i + 1];
        if (next == '{') {
            std::size_t close = text.find('}', i + 2);
            if (close == std::string_view::npos) {
                out += "${";
                i += 2;
                continue;
            }
            std::string_view inside = text.substr(i + 2, close - (i + 2));
            std::string name;
            std::optional<std::string_view> dflt;
            std::size_t sep = inside.find(":-");
            if (sep == std::string_view::npos || sep == 0) {
                name = std::string(inside);
            } else {
                name = std::string(inside.substr(0, sep));
                dflt = inside.substr(sep + 2);
            }
            auto value = resolve(name, dflt, lookup);
            if (!value) return value;
            out += *value;
            i = close + 1;
            continue;
        }
        if (next == '$') {
            out += '$';
            i += 2;
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size()) {
            char32_t cp;
            std::size_t n = char_at(text, j, cp);
            if (!is_name_char(cp) || (n == 1 && static_cast<unsigned char>(text[j]) >= 0x80)) break;
            j += n;
        }
        if (j == i + 1) {
            out += '$';
            ++i;
            continue;
        }
        auto value = resolve(std::string(text.substr(i + 1, j - (i + 1))), std::nullopt, lookup);
        if (!value) return value;
        out += *value;
        i = j;
    }
    return out;
}

}  // namespace orvo::config
