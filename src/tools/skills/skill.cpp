/*
 * Turns the bytes of a skill file into a checked Skill record, or an error text. Bytes pass
 * through split_front_matter, which checks the UTF-8 and cuts the YAML from the body.
 * read_front_matter then walks the YAML tree, and its readers report bad input by throwing through
 * fail(). parse() catches what they throw, so callers see std::expected, and validate_skill has
 * the last word on the result. The two public parse functions differ only in whether the body is
 * kept. The remaining functions hash a skill file and match platform lists.
 */
#include "tools/skills/skill.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "config/yaml_doc.h"
#include "core/fs.h"
#include "core/hash.h"
#include "core/utf8.h"

namespace orvo::tools {

const char* skill_source_text(SkillSource s) {
    switch (s) {
    case SkillSource::installed: return "installed";
    case SkillSource::user: return "user";
    case SkillSource::learned: return "learned";
    }
    // Reached only by a value outside the enum; the text matches the default of Skill::source.
    return "user";
}

// Exact, case-sensitive inverse of skill_source_text. read_source turns the empty result into an
// "unknown variant" error.
std::optional<SkillSource> skill_source_from_text(std::string_view text) {
    if (text == "installed") return SkillSource::installed;
    if (text == "user") return SkillSource::user;
    if (text == "learned") return SkillSource::learned;
    return std::nullopt;
}

namespace {

// Unicode White_Space.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Returns the index of the first character at or after `i` that is not white space, or
// text.size(). Bytes that do not decode (n == 0) stop the scan too, so the loop can't stall on
// them.
std::size_t skip_white_space(std::string_view text, std::size_t i) {
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t n = core::decode_utf8_char(text, i, c);
        if (n == 0 || !is_white_space(c)) break;
        i += n;
    }
    return i;
}

std::string_view trim_white_space(std::string_view text) {
    text.remove_prefix(skip_white_space(text, 0));
    // Walk back over trailing white space one character at a time.
    std::size_t end = text.size();
    while (end > 0) {
        // Continuation bytes look like 10xxxxxx, so stepping over them finds the lead byte. With
        // U+3000 (E3 80 80) at the end of a 5-byte text, start goes 4, 3, 2 and all three bytes
        // are dropped together.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        char32_t c = 0;
        if (core::decode_utf8_char(text, start, c) == 0 || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

constexpr std::string_view kIntTag = "tag:yaml.org,2002:int";
constexpr std::string_view kBoolTag = "tag:yaml.org,2002:bool";
constexpr std::string_view kNullTag = "tag:yaml.org,2002:null";

// Carries the message from a reader up to parse(), which adds the "YAML parse error: " prefix. It
// does not derive from std::exception, so a handler for that type does not catch it.
struct ParseError {
    std::string text;
};

using config::YamlNode;
using Kind = YamlNode::Kind;

// Names a node's shape for "invalid type" messages. All scalars count as "string", whatever their
// text looks like.
const char* shape_name(const YamlNode& n) {
    switch (n.kind) {
    case Kind::Sequence: return "sequence";
    case Kind::Mapping: return "map";
    case Kind::Empty:
    case Kind::Null: return "unit value";
    default: return "string";
    }
}

std::string where(const YamlNode& n) { return config::yaml_at(n); }

// Being noreturn lets readers such as read_text end in a fail() call without a return value after
// it.
[[noreturn]] void fail(std::string text) { throw ParseError{std::move(text)}; }

bool is_null_kind(const YamlNode& n) { return n.kind == Kind::Empty || n.kind == Kind::Null; }

// Scalars are taken as written, so an unquoted 1.10 stays "1.10" and is not read as a number. An
// empty node gives "", a null node gives the text it carries, and sequences and maps are refused.
std::string read_text(const YamlNode& n) {
    if (n.kind == Kind::Empty) return "";
    if (n.kind == Kind::Null || n.kind == Kind::Scalar) return n.text;
    fail(std::string("invalid type: ") + shape_name(n) + ", expected a string" + where(n));
}

// A key with no value means an empty list, but a lone scalar is refused: `tags: a` fails where
// `tags: [a]` gives one entry.
std::vector<std::string> read_text_list(const YamlNode& n) {
    if (is_null_kind(n)) return {};
    if (n.kind != Kind::Sequence)
        fail(std::string("invalid type: ") + shape_name(n) + ", expected a sequence" + where(n));
    std::vector<std::string> out;
    for (const auto& item : n.items) out.push_back(read_text(item));
    return out;
}

// Reads an optional sign, an optional 0x, 0o or 0b prefix, then digits that must fill the rest of
// the text. "-0x1F" becomes neg, base 16 and "1F", which gives -31. A leading zero alone does not
// mean octal: "010" is ten.
std::optional<std::int64_t> parse_core_int(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // At least one character must follow the prefix. A bare "0x" stays in base 10, where
    // from_chars stops at the x and the text is refused.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o' || s[1] == 'b')) {
        base = s[1] == 'x' ? 16 : s[1] == 'o' ? 8 : 2;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    // Reading into an unsigned type makes from_chars refuse a second minus sign, so "--5" does not
    // parse.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    // The limit applies to the magnitude for both signs, so the cast and the negation below can't
    // overflow.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return neg ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

// Takes a plain scalar or one tagged as an integer; a quoted "5" without that tag is refused, and
// so is a key with no value.
std::int32_t read_i32(const YamlNode& n) {
    if (n.kind != Kind::Scalar || !(n.plain || n.tag == kIntTag))
        fail(std::string("invalid type: ") + shape_name(n) + ", expected i32" + where(n));
    auto v = parse_core_int(n.text);
    if (!v) fail("invalid type: string \"" + n.text + "\", expected i32" + where(n));
    // Parsing in 64 bits first separates a number that is too large (2147483648 is an "invalid
    // value") from text that is no number at all.
    if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        fail("invalid value: integer `" + n.text + "`, expected i32" + where(n));
    return static_cast<std::int32_t>(*v);
}

// Accepts just the three spellings of each value, so yes, on, 1 and an untagged quoted "true" are
// all refused.
bool read_bool(const YamlNode& n) {
    if (n.kind == Kind::Scalar && (n.plain || n.tag == kBoolTag)) {
        const std::string& s = n.text;
        if (s == "true" || s == "True" || s == "TRUE") return true;
        if (s == "false" || s == "False" || s == "FALSE") return false;
    }
    fail("invalid type: expected a boolean" + where(n));
}

// Wider than is_null_kind: it also recognises plain scalars spelled as null and scalars tagged as
// null. An untagged quoted "null" remains text.
bool is_core_null(const YamlNode& n) {
    if (is_null_kind(n)) return true;
    if (n.kind != Kind::Scalar) return false;
    if (n.tag == kNullTag) return true;
    if (!n.plain) return false;
    const std::string& s = n.text;
    return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

nlohmann::json to_json(const YamlNode& n, int depth = 0) {
    // Bounds the recursion on nested input: the outermost value has depth 0, and a node at depth
    // 65 is refused.
    if (depth > 64) fail("recursion limit exceeded");
    if (n.kind == Kind::Sequence) {
        auto arr = nlohmann::json::array();
        for (const auto& item : n.items) arr.push_back(to_json(item, depth + 1));
        return arr;
    }
    if (n.kind == Kind::Mapping) {
        auto obj = nlohmann::json::object();
        for (const auto& [k, v] : n.entries) {
            if (k.kind == Kind::Sequence || k.kind == Kind::Mapping) fail("invalid type: map key must be a scalar");
            // JSON keys are strings, so a key written as 1 becomes "1". Assigning to a key that is
            // already there replaces its value.
            obj[k.text] = to_json(v, depth + 1);
        }
        return obj;
    }
    if (is_core_null(n)) return nullptr;
    const std::string& s = n.text;
    // Quoting keeps text as text: "5" stays a string unless it carries the integer tag, and even
    // then it stays a string when it does not parse.
    if (!n.plain) {
        if (n.tag == kIntTag) {
            if (auto v = parse_core_int(s)) return *v;
        }
        return s;
    }
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    if (auto v = parse_core_int(s)) return *v;
    // Core-schema floats: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, and the infinities and NaN.
    {
        static const std::array<std::string_view, 12> specials = {".inf",  ".Inf",  ".INF",  "+.inf",
                                                                  "+.Inf", "+.INF", "-.inf", "-.Inf",
                                                                  "-.INF", ".nan",  ".NaN",  ".NAN"};
        // JSON has no way to write infinity or NaN, so these become null.
        for (auto sp : specials)
            if (s == sp) return nullptr;
        // Checks the whole text against the grammar before strtod sees it, because strtod also
        // accepts forms such as "inf" and stops quietly at trailing characters. "1.2.3" stops at i
        // = 3 of 5 and stays a string.
        std::size_t i = 0;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t digits = 0, frac = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
        bool dot = false;
        if (i < s.size() && s[i] == '.') {
            dot = true;
            ++i;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac;
        }
        // Digits on one side of the dot are enough: ".5" and "5." pass, while "." and "+" do not.
        bool ok = digits > 0 || (dot && frac > 0);
        if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            std::size_t exp = 0;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
            // An exponent mark needs digits after it, so "1e" remains a string.
            ok = exp > 0;
        }
        if (ok && i == s.size()) {
            double d = std::strtod(s.c_str(), nullptr);
            // A well-formed number can still overflow: 1e999 turns into infinity in strtod and
            // becomes null.
            if (!std::isfinite(d)) return nullptr;
            return d;
        }
    }
    return s;
}

// Tracks the fields of one mapping: a field set twice is refused.
class SeenFields {
public:
    void mark(const std::string& field) {
        // insert() reports false in `second` when the field is already in the set.
        if (!seen_.insert(field).second) fail("duplicate field `" + field + "`");
    }
    bool has(const std::string& field) const { return seen_.contains(field); }

private:
    std::set<std::string> seen_;
};

const std::string& key_text(const YamlNode& k) {
    if (k.kind == Kind::Sequence || k.kind == Kind::Mapping) fail("invalid type: map key must be a scalar");
    return k.text;
}

// Reads one entry of `plugins` or `requires`. Unknown keys are skipped, `name` must be present,
// and an absent `version` leaves the default of T.
template <class T>
T read_dependency_item(const YamlNode& n) {
    constexpr bool is_plugin = std::is_same_v<T, PluginDependency>;
    const char* what = is_plugin ? "struct PluginDependency" : "struct SkillRequirement";
    if (n.kind != Kind::Mapping) fail(std::string("invalid type: ") + shape_name(n) + ", expected " + what + where(n));
    T out;
    SeenFields seen;
    for (const auto& [k, v] : n.entries) {
        const std::string& key = key_text(k);
        if (key == "name") {
            seen.mark(key);
            out.name = read_text(v);
        } else if (key == "version") {
            seen.mark(key);
            out.version = read_text(v);
        } else if constexpr (is_plugin) {
            if (key == "optional") {
                seen.mark(key);
                out.optional = read_bool(v);
            }
        }
    }
    if (!seen.has("name")) fail("missing field `name`");
    return out;
}

template <class T>
std::vector<T> read_dependency_list(const YamlNode& n) {
    if (is_null_kind(n)) return {};
    if (n.kind != Kind::Sequence)
        fail(std::string("invalid type: ") + shape_name(n) + ", expected a sequence" + where(n));
    std::vector<T> out;
    for (const auto& item : n.items) out.push_back(read_dependency_item<T>(item));
    return out;
}

// Accepts the source either as text or as a local tag, so `learned` and `!learned` give the same
// value. The name must then match skill_source_from_text exactly.
SkillSource read_source(const YamlNode& n) {
    std::string value;
    const std::string& tag = n.tag;
    // A lone "!" is too short, and tags starting with "!!" or "tag:" are not local; for those the
    // node's text is used instead.
    const bool local_tag = tag.size() > 1 && tag[0] == '!' && tag[1] != '!' && tag.rfind("tag:", 0) != 0;
    if (n.kind == Kind::Scalar || is_null_kind(n)) {
        if (local_tag) {
            // A local tag names the value, with nothing after it.
            value = tag.substr(1);
            if (!n.text.empty()) fail("invalid type: tagged value, expected enum SkillSource" + where(n));
        } else {
            value = n.text;
        }
    } else {
        fail(std::string("invalid type: ") + shape_name(n) + ", expected enum SkillSource" + where(n));
    }
    if (auto s = skill_source_from_text(value)) return *s;
    fail("unknown variant `" + value + "`, expected one of `installed`, `user`, `learned`" + where(n));
}

// Fills a Skill from the YAML text. Fields that are absent keep the defaults of the struct, and
// keys that match no branch are ignored. Throws ParseError on a parser error, a wrong type, a
// repeated known field, or a missing name or description.
Skill read_front_matter(const std::string& yaml) {
    auto doc = config::parse_yaml(yaml);
    if (!doc) fail(doc.error());
    const YamlNode& root = *doc;
    Skill s;
    SeenFields seen;
    // Empty front matter skips the mapping check, so it is reported as a missing `name` and not as
    // a wrong type.
    const bool empty = is_null_kind(root) || (root.kind == Kind::Scalar && root.plain && root.text.empty());
    if (!empty) {
        if (root.kind != Kind::Mapping)
            fail(std::string("invalid type: ") + shape_name(root) + ", expected struct Skill" + where(root));
        for (const auto& [k, v] : root.entries) {
            std::string key = key_text(k);
            // Folding the two spellings into one before mark() makes a file that uses both fail as
            // a duplicate.
            if (key == "allowed-tools") key = "allowed_tools";
            if (key == "name") seen.mark(key), s.name = read_text(v);
            else if (key == "description") seen.mark(key), s.description = read_text(v);
            else if (key == "license") seen.mark(key), s.license = read_text(v);
            else if (key == "compatibility") seen.mark(key), s.compatibility = read_text(v);
            else if (key == "allowed_tools") seen.mark(key), s.allowed_tools = read_text(v);
            else if (key == "metadata") {
                seen.mark(key);
                // Metadata without a value leaves the map empty, yet the field is already marked,
                // so a second `metadata` key still fails.
                if (is_null_kind(v)) continue;
                if (v.kind != Kind::Mapping)
                    fail(std::string("invalid type: ") + shape_name(v) + ", expected a map" + where(v));
                for (const auto& [mk, mv] : v.entries) s.metadata[key_text(mk)] = core::JsonValue(to_json(mv));
            } else if (key == "version") seen.mark(key), s.version = read_text(v);
            else if (key == "author") seen.mark(key), s.author = read_text(v);
            else if (key == "dependencies") seen.mark(key), s.dependencies = read_text_list(v);
            else if (key == "tags") seen.mark(key), s.tags = read_text_list(v);
            else if (key == "platform") seen.mark(key), s.platform = read_text_list(v);
            else if (key == "triggers") seen.mark(key), s.triggers = read_text_list(v);
            else if (key == "capabilities") seen.mark(key), s.capabilities = read_text_list(v);
            else if (key == "priority") seen.mark(key), s.priority = read_i32(v);
            else if (key == "max_turns") seen.mark(key), s.max_turns = read_i32(v);
            else if (key == "plugins") seen.mark(key), s.plugins = read_dependency_list<PluginDependency>(v);
            else if (key == "requires") seen.mark(key), s.requires_ = read_dependency_list<SkillRequirement>(v);
            else if (key == "source") seen.mark(key), s.source = read_source(v);
            else if (key == "owner_agent_id") {
                seen.mark(key);
                // An unquoted null or ~ means no owner. read_text alone could store the word as an
                // id.
                if (is_core_null(v)) s.owner_agent_id.reset();
                else s.owner_agent_id = read_text(v);
            }
        }
    }
    // Tests that the key is present, not that it has a value; an empty name gets past this and is
    // refused by validate_skill.
    if (!seen.has("name")) fail("missing field `name`");
    if (!seen.has("description")) fail("missing field `description`");
    return s;
}

}  // namespace

namespace {

// Shared by both public parse functions. Splitting and validation errors are returned as they are,
// while anything thrown during the YAML reading gets the "YAML parse error: " prefix.
std::expected<Skill, std::string> parse(std::string_view bytes, bool keep_body) {
    auto split = split_front_matter(bytes);
    if (!split) return std::unexpected(split.error());
    Skill s;
    try {
        s = read_front_matter(split->first);
    } catch (const ParseError& e) {
        return std::unexpected("YAML parse error: " + e.text);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("YAML parse error: ") + e.what());
    }
    if (keep_body) s.content = std::move(split->second);
    // Runs on the finished record, so a Skill returned from here has met the name, description and
    // compatibility rules.
    if (auto v = validate_skill(s); !v) return std::unexpected(v.error());
    return s;
}

}  // namespace

// Leading white space is allowed before the opening fence. For "---\nname: a\n---\nBody\n", rest
// starts at "name", close is 7, the front matter is "name: a", and the body is what follows index
// 11, trimmed to "Body".
std::expected<std::pair<std::string, std::string>, std::string> split_front_matter(std::string_view bytes) {
    // Validation comes first because the white space helpers below decode characters from these
    // bytes.
    if (auto v = core::validate_utf8(bytes); !v) return std::unexpected("invalid UTF-8: " + v.error().message());
    std::string_view text = bytes.substr(skip_white_space(bytes, 0));
    if (!text.starts_with("---")) return std::unexpected("no YAML frontmatter found (must start with ---)");
    std::string_view rest = text.substr(3);
    // Drops the remainder of the opening fence's line, including anything written after the
    // dashes.
    if (auto lf = rest.find('\n'); lf != std::string_view::npos) rest = rest.substr(lf + 1);
    auto close = rest.find("\n---");
    if (close == std::string_view::npos) return std::unexpected("no closing --- found for frontmatter");
    std::string front(rest.substr(0, close));
    // The 4 skips the newline and the three dashes of the closing fence.
    std::string body(trim_white_space(rest.substr(close + 4)));
    return std::pair{std::move(front), std::move(body)};
}

std::expected<Skill, std::string> parse_skill_front_matter(std::string_view bytes) { return parse(bytes, false); }

std::expected<Skill, std::string> parse_skill_yaml_for_install(std::string_view bytes) { return parse(bytes, true); }

std::expected<void, std::string> validate_skill(const Skill& skill) {
    const std::string& n = skill.name;
    // Must stay ahead of the hyphen check, since front() and back() are undefined on an empty
    // string.
    if (n.empty()) return std::unexpected("skill name is required");
    if (n.size() > 64) return std::unexpected("skill name exceeds 64 characters: " + std::to_string(n.size()));
    if (n.front() == '-' || n.back() == '-') return std::unexpected("skill name must not start or end with a hyphen");
    if (n.find("--") != std::string::npos) return std::unexpected("skill name must not contain consecutive hyphens");
    for (char c : n) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return std::unexpected("skill name must contain only lowercase letters, digits, and hyphens");
    }
    if (skill.description.empty()) return std::unexpected("skill description is required");
    // size() counts bytes, so text outside ASCII reaches the limit sooner: 342 characters of three
    // bytes each make 1026 and are refused.
    if (skill.description.size() > 1024)
        return std::unexpected("skill description exceeds 1024 characters: " + std::to_string(skill.description.size()));
    if (skill.compatibility.size() > 500)
        return std::unexpected("compatibility exceeds 500 characters: " + std::to_string(skill.compatibility.size()));
    return {};
}

std::string skill_content_hash(const std::filesystem::path& path) {
    auto bytes = core::read_file(path);
    if (!bytes) return "";
    // Sixteen hex digits and the terminating NUL. The zero padding in the format keeps the length
    // fixed, so a hash of 0xab ends in "ab" after fourteen zeros.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(core::xxh3_64(*bytes)));
    return buf;
}

std::string_view skill_platform() { return "linux"; }

// Compares whole names and ignores ASCII case, so "Linux" matches "linux". One matching entry is
// enough.
bool skill_fits_platform(const std::vector<std::string>& platforms) {
    if (platforms.empty()) return true;
    const std::string_view want = skill_platform();
    for (const auto& p : platforms) {
        // Equal lengths also keep want[i] in range in the loop below.
        if (p.size() != want.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < p.size(); ++i) {
            char c = p[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != want[i]) same = false;
        }
        if (same) return true;
    }
    return false;
}

}  // namespace orvo::tools
