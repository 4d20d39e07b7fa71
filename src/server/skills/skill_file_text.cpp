#include "server/skills/skill_file_text.h"

#include <cctype>

#include "config/yaml_doc.h"
#include "core/text.h"

namespace orvo::server {

using types::CoreError;

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// "\xNN" for one byte.
void append_hex_escape(std::string& out, unsigned char c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
}

bool starts_front_matter(std::string_view content) {
    const auto first = content.find_first_not_of(" \t\r\n\f\v");
    return first != std::string_view::npos && content.substr(first).starts_with("---");
}

}  // namespace

types::Result<void> check_skill_name(std::string_view name) {
    // One folder name: at most NAME_MAX bytes.
    bool bad = name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
               name.size() > 255;
    for (std::size_t i = 0; !bad && i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // C1 controls are U+0080..U+009F: 0xC2 followed by 0x80..0x9F.
        const bool c1 = c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80;
        bad = is_control(c) || c1;
    }
    if (bad) return std::unexpected(CoreError::validation("invalid skill name"));
    return {};
}

std::string yaml_scalar(std::string_view text) {
    // Plain only when it starts with a letter, is none of the words a YAML
    // reader takes for a boolean or null, and YAML reads the plain form back
    // as the very same text; anything else (numbers, "~", indicators) is
    // quoted.
    bool plain = !text.empty() && std::isalpha(static_cast<unsigned char>(text.front()));
    for (unsigned char c : text) plain = plain && !is_control(c);
    if (plain) {
        static constexpr std::string_view kWords[] = {"true", "false", "yes", "no", "on", "off", "y", "n", "null"};
        const std::string lower = core::ascii_lowercase(text);
        for (auto w : kWords) plain = plain && lower != w;
    }
    if (plain) {
        auto doc = config::parse_yaml("k: " + std::string(text) + "\n");
        plain = doc && doc->kind == config::YamlNode::Kind::Mapping && doc->entries.size() == 1 &&
                (doc->entries[0].second.kind == config::YamlNode::Kind::Scalar ||
                 doc->entries[0].second.kind == config::YamlNode::Kind::Null) &&
                doc->entries[0].second.text == text;
    }
    if (plain) return std::string(text);
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (is_control(c)) {
            append_hex_escape(out, c);
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

std::string new_skill_file_text(std::string_view name, std::string_view content) {
    if (starts_front_matter(content)) return std::string(content);
    const std::string scalar = yaml_scalar(name);
    return "---\nname: " + scalar + "\ndescription: " + scalar + "\n---\n" + std::string(content);
}

}  // namespace orvo::server
