#include "tools/desktop/key_table.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/text.h"
#include "core/utf8.h"

namespace orvo::tools::desktop {

namespace {

using platform::KeyModifier;

constexpr std::array<std::pair<std::string_view, std::string_view>, 33> kKeys{{
    {"return", "Return"},   {"enter", "Return"},      {"tab", "Tab"},
    {"space", "space"},     {"delete", "BackSpace"},  {"backspace", "BackSpace"},
    {"escape", "Escape"},   {"esc", "Escape"},        {"left", "Left"},
    {"right", "Right"},     {"down", "Down"},         {"up", "Up"},
    {"home", "Home"},       {"end", "End"},           {"pageup", "Prior"},
    {"pagedown", "Next"},   {"forwarddelete", "Delete"}, {"f1", "F1"},
    {"f2", "F2"},           {"f3", "F3"},             {"f4", "F4"},
    {"f5", "F5"},           {"f6", "F6"},             {"f7", "F7"},
    {"f8", "F8"},           {"f9", "F9"},             {"f10", "F10"},
    {"f11", "F11"},         {"f12", "F12"},           {"insert", "Insert"},
    {"capslock", "Caps_Lock"}, {"menu", "Menu"},      {"printscreen", "Print"},
}};

// The code point of a text holding exactly one UTF-8 character.
std::optional<char32_t> single_character(std::string_view s) {
    char32_t cp = 0;
    if (s.empty() || core::decode_utf8_char(s, 0, cp) != s.size()) return std::nullopt;
    if (cp < 0x20 || cp == 0x7F) return std::nullopt;
    return cp;
}

std::expected<std::string, std::string> key_name(std::string_view name) {
    const std::string low = core::ascii_lowercase(name);
    for (const auto& [k, sym] : kKeys)
        if (k == low) return std::string(sym);
    if (auto cp = single_character(name)) return fmt::format("U{:04X}", static_cast<std::uint32_t>(*cp));
    return std::unexpected(fmt::format("Unknown key '{}'", name));
}

}  // namespace

std::expected<KeyChord, std::string> parse_key(std::string_view key) {
    if (key.find('+') == std::string_view::npos) {
        auto sym = key_name(key);
        if (!sym) return std::unexpected(sym.error());
        return KeyChord{{}, std::move(*sym)};
    }
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto plus = key.find('+', start);
        parts.push_back(core::trim_unicode(key.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    KeyChord chord;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = core::ascii_lowercase(parts[i]);
        if (m == "cmd" || m == "command" || m == "ctrl" || m == "control") chord.modifiers.push_back(KeyModifier::ctrl);
        else if (m == "alt" || m == "option") chord.modifiers.push_back(KeyModifier::alt);
        else if (m == "shift") chord.modifiers.push_back(KeyModifier::shift);
        else if (m == "super" || m == "meta" || m == "win") chord.modifiers.push_back(KeyModifier::super);
    }
    // "cmd++": the key is the plus sign itself.
    std::string_view last = parts.back();
    if (last.empty() && parts.size() >= 2 && key.ends_with("++")) last = "+";
    auto sym = key_name(last);
    if (!sym) return std::unexpected(sym.error());
    chord.keysym = std::move(*sym);
    return chord;
}

}  // namespace orvo::tools::desktop
