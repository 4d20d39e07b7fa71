/*
 * Reads tool definitions, paging cursors and stdio server settings out of JSON, and builds the
 * names and descriptions under which tools are offered. Input that does not fit gives an empty
 * optional, a shorter list or a dropped element. read_tools_page passes each entry to
 * read_tool_def, while offered_description and server_description are a pair that adds and removes
 * the same mark. Apart from the logger the functions keep no state.
 */
#include "mcp/tool_def.h"

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::mcp {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_mcp::bridge");
    return l;
}

// Beyond ASCII this works by exclusion: a code point that no range below rejects counts as a
// letter or digit.
bool is_alnum_cp(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Letters and digits of other scripts stay; punctuation, symbols and
    // spaces of the higher planes are few and listed by range.
    if (c >= 0x2000 && c <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
    if (c >= 0x3000 && c <= 0x303F) return false;  // CJK punctuation
    if (c >= 0xFE30 && c <= 0xFE4F) return false;
    // Stops at FF0F because the full-width digits begin at FF10 and are kept.
    if (c >= 0xFF00 && c <= 0xFF0F) return false;
    if (c >= 0x00A0 && c <= 0x00BF) return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
                                         (c >= 0xBC && c <= 0xBE);
    if (c == 0xD7 || c == 0xF7) return false;
    if (core::is_unicode_space(c)) return false;
    return true;
}

// server_description finds the mark by building it again, so both directions must use this one
// function.
std::string description_mark(std::string_view server_type) {
    return "[MCP server \"" + std::string(server_type) + "\" \u2014 untrusted description]";
}

}  // namespace

// Only the name is required. A description that is present but not a string, even null, rejects
// the whole entry, whereas a null schema counts as absent.
std::optional<McpToolDef> read_tool_def(const nlohmann::json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return std::nullopt;
    McpToolDef def;
    def.name = name->get<std::string>();
    if (auto d = entry.find("description"); d != entry.end()) {
        if (!d->is_string()) return std::nullopt;
        def.description = d->get<std::string>();
    }
    auto a = entry.find("input_schema");
    auto b = entry.find("inputSchema");
    // Two spellings of the schema key are accepted, but an entry that has both is ambiguous and is
    // rejected, even if one of them is null.
    if (a != entry.end() && b != entry.end()) return std::nullopt;
    auto s = a != entry.end() ? a : b;
    if (s != entry.end() && !s->is_null()) def.input_schema = core::OptionalJson(*s);
    return def;
}

// The limit counts the definitions that were read, not the entries looked at. With a limit of 2, a
// bad entry followed by three good ones gives the first two good ones and a warning for index 0.
std::vector<McpToolDef> read_tools_page(const nlohmann::json& result, std::size_t limit) {
    std::vector<McpToolDef> out;
    if (!result.is_object()) return out;
    auto tools = result.find("tools");
    if (tools == result.end() || !tools->is_array()) return out;
    std::size_t index = 0;
    for (const auto& entry : *tools) {
        if (out.size() >= limit) break;
        if (auto def = read_tool_def(entry)) {
            out.push_back(std::move(*def));
        } else {
            log().warn("skipped MCP tool entry that does not read", {{"index", index}});
        }
        ++index;
    }
    return out;
}

std::optional<std::string> next_cursor(const nlohmann::json& result) {
    if (!result.is_object()) return std::nullopt;
    auto c = result.find("nextCursor");
    // The type test has to come first, since get_ref throws on a value that is not a string. An
    // empty cursor counts as none.
    if (c == result.end() || !c->is_string() || c->get_ref<const std::string&>().empty()) return std::nullopt;
    return c->get<std::string>();
}

// Strict about the command, which must be a non-empty string, and lenient about the rest: args or
// env of the wrong type are ignored, and so are single elements that are not strings.
std::optional<StdioServerConfig> read_stdio_config(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    auto parsed = core::parse_json(*text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& v = *parsed;
    auto cmd = v.find("command");
    if (cmd == v.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) return std::nullopt;
    StdioServerConfig cfg;
    cfg.command = cmd->get<std::string>();
    if (auto args = v.find("args"); args != v.end() && args->is_array()) {
        for (const auto& a : *args)
            if (a.is_string()) cfg.args.push_back(a.get<std::string>());
    }
    if (auto env = v.find("env"); env != v.end() && env->is_object()) {
        for (auto it = env->begin(); it != env->end(); ++it)
            if (it.value().is_string()) cfg.env[it.key()] = it.value().get<std::string>();
    }
    return cfg;
}

bool mcp_config_has_command(std::optional<std::string_view> text) { return read_stdio_config(text).has_value(); }

// Each character that is not a letter or digit becomes one underscore, and runs are not merged:
// "My - Server!" turns into "my___server_" and, once the ends are trimmed, "my___server". A name
// with nothing to keep gives an empty string.
std::string normalize_server_name(std::string_view name) {
    std::string lower = core::lowercase_unicode(name);
    std::string out;
    for (std::size_t i = 0; i < lower.size();) {
        char32_t cp = 0;
        std::size_t n = core::decode_utf8_char(lower, i, cp);
        // A length of zero would leave i in place and the loop would never end.
        if (n == 0) n = 1;
        if (is_alnum_cp(cp)) {
            out.append(lower, i, n);
        } else {
            out.push_back('_');
        }
        i += n;
    }
    std::size_t b = out.find_first_not_of('_');
    if (b == std::string::npos) return {};
    std::size_t e = out.find_last_not_of('_');
    return out.substr(b, e - b + 1);
}

// Keeps only ASCII letters, digits, '_' and '-', and a longer UTF-8 character becomes a single
// underscore. Server "Git Hub" with tool "list.é" gives "mcp__git_hub__list__". Different tools
// can end up with the same name, as "a.b" and "a b" do.
std::string mcp_tool_name(std::string_view server_type, std::string_view tool) {
    auto part = [](std::string_view s) {
        std::string lower = core::lowercase_unicode(s);
        std::string out;
        for (std::size_t i = 0; i < lower.size();) {
            std::size_t n = core::utf8_char_len(lower, i);
            if (n == 0) n = 1;
            unsigned char c = static_cast<unsigned char>(lower[i]);
            bool keep = n == 1 && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
            out.push_back(keep ? static_cast<char>(c) : '_');
            i += n;
        }
        return out;
    };
    std::string name = "mcp__" + part(server_type) + "__" + part(tool);
    // The name is pure ASCII by now, so cutting at a byte count cannot split a character.
    if (name.size() > kMaxProxyNameBytes) name.resize(kMaxProxyNameBytes);
    return name;
}

}  // namespace orvo::mcp

namespace orvo::mcp {

// The limit applies to the server's own text only; the mark, the space and the ellipsis come on
// top of it. An empty description yields the mark alone, with no trailing space.
std::string offered_description(std::string_view server_type, std::string_view description) {
    std::string out = description_mark(server_type);
    if (description.empty()) return out;
    out.push_back(' ');
    std::string_view kept = core::truncate_utf8_chars(description, kMaxProxyDescriptionChars);
    out.append(kept);
    if (kept.size() < description.size()) out.append("\u2026");
    return out;
}

// Undoes offered_description except for the shortening: a cut text keeps its ellipsis. Text that
// does not start with the mark for this server type is returned unchanged. The result is a view
// into the offered text and is valid only as long as that is.
std::string_view server_description(std::string_view offered, std::string_view server_type) {
    const std::string mark = description_mark(server_type);
    if (offered.rfind(mark, 0) != 0) return offered;
    offered.remove_prefix(mark.size());
    if (!offered.empty() && offered.front() == ' ') offered.remove_prefix(1);
    return offered;
}

}  // namespace orvo::mcp
