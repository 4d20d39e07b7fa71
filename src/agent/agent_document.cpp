/*
 * Splits an agent document into YAML front matter and a body, and reads the front matter in two
 * ways. parse_agent_document is strict: it takes three known keys into an AgentDef and turns YAML
 * it cannot use into an error. front_matter_properties is lenient: it lists keys and values as
 * JSON and gives an empty list for YAML that does not load. Both catch yaml-cpp's exceptions. The
 * scalar helpers work out from the raw text and the tag how a value reads, because yaml-cpp keeps
 * a scalar as text.
 */
#include "agent/agent_document.h"

#include <regex>
#include <string>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "core/text.h"

namespace orvo::agent {

namespace {

using nlohmann::json;
using types::CoreError;

std::string trimmed(std::string_view text) { return std::string(core::trim_unicode(text)); }

// Trims only the front.
std::string_view trim_start(std::string_view text) {
    // The subtraction below needs trim_unicode to return a view into the same buffer as text. A
    // blank text returns early, so nothing depends on where an empty view points.
    auto t = core::trim_unicode(text);
    if (t.empty()) return t;
    return text.substr(static_cast<std::size_t>(t.data() - text.data()));
}

CoreError yaml_error(const std::string& what) { return CoreError::internal("manifest error: agent YAML: " + what); }

// How a plain (untagged, unquoted) scalar reads under the YAML core schema.
enum class ScalarKind { Null, Bool, Number, Text };

// The expressions must match the whole text, so 1.2 is a number and 1.2.3 is text. The last
// alternative of null_re is empty, which makes an empty scalar null.
ScalarKind plain_kind(const std::string& s) {
    static const std::regex null_re("~|null|Null|NULL|");
    static const std::regex bool_re("true|True|TRUE|false|False|FALSE");
    static const std::regex int_re("[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+");
    static const std::regex float_re(
        "[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN)");
    if (std::regex_match(s, null_re)) return ScalarKind::Null;
    if (std::regex_match(s, bool_re)) return ScalarKind::Bool;
    if (std::regex_match(s, int_re) || std::regex_match(s, float_re)) return ScalarKind::Number;
    return ScalarKind::Text;
}

// A scalar written without quotes and without a tag.
bool is_plain(const YAML::Node& n) { return n.Tag() == "?"; }
// yaml-cpp marks an untagged plain node with ? and a quoted scalar with !, so neither counts as a
// tag here.
bool is_tagged(const YAML::Node& n) { return n.Tag() != "?" && n.Tag() != "!"; }

// Needs a text that plain_kind called Bool: the first letter alone decides, and s[0] must exist.
std::string bool_text(const std::string& s) { return (s[0] == 't' || s[0] == 'T') ? "true" : "false"; }

std::string yaml_text(const YAML::Node& n) {
    YAML::Emitter out;
    out << n;
    if (!out.good()) return "";
    return trimmed(out.c_str());
}

// Names the kind of a value inside the text itself. The list [1, true] becomes "Sequence
// [Number(1), Bool(true)]"; quoted scalars and plain text stand bare.
std::string diagnostic(const YAML::Node& n) {
    if (n.IsNull()) return "Null";
    if (n.IsScalar()) {
        const auto& s = n.Scalar();
        if (!is_plain(n)) return s;
        switch (plain_kind(s)) {
            case ScalarKind::Null: return "Null";
            case ScalarKind::Bool: return "Bool(" + bool_text(s) + ")";
            case ScalarKind::Number: return "Number(" + s + ")";
            case ScalarKind::Text: return s;
        }
    }
    if (n.IsSequence()) {
        std::string out = "Sequence [";
        bool first = true;
        for (const auto& item : n) {
            if (!first) out += ", ";
            first = false;
            out += diagnostic(item);
        }
        return out + "]";
    }
    if (n.IsMap()) return "Mapping {" + yaml_text(n) + "}";
    return "";
}

// The result is a string or an array of strings, so numbers and booleans arrive as text: True
// becomes "true" and 1.50 stays "1.50". Null and explicitly tagged values give an empty string.
json property_value(const YAML::Node& v) {
    if (!v.IsDefined() || v.IsNull() || is_tagged(v)) return "";
    if (v.IsScalar()) {
        if (!is_plain(v)) return v.Scalar();
        const auto& s = v.Scalar();
        switch (plain_kind(s)) {
            case ScalarKind::Null: return "";
            case ScalarKind::Bool: return bool_text(s);
            default: return s;
        }
    }
    if (v.IsSequence()) {
        json arr = json::array();
        for (const auto& item : v) {
            // Text items go in as written and other items through diagnostic: [a, "3", 3] gives a,
            // 3 and Number(3).
            if (item.IsScalar() && !is_plain(item)) {
                arr.push_back(item.Scalar());
            } else if (item.IsScalar() && plain_kind(item.Scalar()) == ScalarKind::Text) {
                arr.push_back(item.Scalar());
            } else {
                arr.push_back(diagnostic(item));
            }
        }
        return arr;
    }
    if (v.IsMap()) return yaml_text(v);
    return "";
}

// A front-matter key read as a string: any scalar that is not null.
bool string_key(const YAML::Node& k) {
    if (!k.IsScalar()) return false;
    // Quoting decides: "1" is kept as a key, while a plain 1 or true is skipped.
    if (!is_plain(k)) return true;
    return plain_kind(k.Scalar()) == ScalarKind::Text;
}

}  // namespace

std::pair<std::string, std::string> split_agent_frontmatter(std::string_view document) {
    const std::string t = trimmed(document);
    if (t.size() < 3 || !t.starts_with("---")) return {"", t};
    // Dropping the blanks after the opening marker means that neither search below can hit at
    // position 0, so a front matter that is found is never empty.
    const std::string_view r = trim_start(std::string_view(t).substr(3));
    // For "---\nname: A\n---\nHi" the rest is "name: A\n---\nHi". The marker is found at 7, and
    // the body starts at 7 + 4, past the newline and the three dashes.
    if (auto i = r.find("\n---"); i != std::string_view::npos) {
        return {trimmed(r.substr(0, i)), trimmed(r.substr(i + 4))};
    }
    // Without a closing marker the first blank line ends the front matter.
    if (auto j = r.find("\n\n"); j != std::string_view::npos) {
        return {trimmed(r.substr(0, j)), trimmed(r.substr(j))};
    }
    return {"", t};
}

types::Result<AgentDef> parse_agent_document(std::string_view document) {
    const std::string_view start = trim_start(document);
    if (start.size() < 3 || !start.starts_with("---")) return AgentDef{.body = trimmed(document)};
    auto [front, body] = split_agent_frontmatter(document);
    // The document is known to start with --- here, so an empty front means that neither a closing
    // marker nor a blank line was found.
    if (front.empty()) return std::unexpected(yaml_error("EOF while parsing a value"));
    AgentDef def;
    try {
        // YAML::Load would return just the first document; LoadAll lets the code notice further
        // ones and refuse them.
        const auto docs = YAML::LoadAll(front);
        if (docs.size() > 1) return std::unexpected(yaml_error("deserializing from YAML containing more than one document is not supported"));
        const YAML::Node root = docs.empty() ? YAML::Node() : docs.front();
        // For "---\n---\n\nHi" the split gives the front "---" and the body "Hi"; that passes with
        // id, name and description empty.
        if (root.IsNull()) {
            // A lone "---" line is an empty document; a written null is not a record.
            if (front.find_first_not_of("-\r\n\t ") != std::string::npos) {
                return std::unexpected(yaml_error("invalid type: unit value, expected struct AgentDef"));
            }
        } else if (!root.IsMap()) {
            return std::unexpected(yaml_error(root.IsSequence() ? "invalid type: sequence, expected struct AgentDef"
                                                                : "invalid type: string \"" + root.Scalar() +
                                                                      "\", expected struct AgentDef"));
        } else {
            // yaml-cpp keeps repeated keys of a mapping as separate entries, so duplicates have to
            // be noticed here.
            bool seen_id = false, seen_name = false, seen_description = false;
            for (const auto& entry : root) {
                if (!entry.first.IsScalar()) continue;
                const std::string key = entry.first.Scalar();
                std::string* target = nullptr;
                bool* seen = nullptr;
                if (key == "id") target = &def.id, seen = &seen_id;
                else if (key == "name") target = &def.name, seen = &seen_name;
                else if (key == "description") target = &def.description, seen = &seen_description;
                // Other keys are ignored here; front_matter_properties is what lists them.
                if (!target) continue;
                if (*seen) return std::unexpected(yaml_error("duplicate field `" + key + "`"));
                *seen = true;
                // A scalar is taken as written, so id: 007 gives "007", and a null gives an empty
                // string.
                const YAML::Node& v = entry.second;
                if (v.IsSequence()) return std::unexpected(yaml_error(key + ": invalid type: sequence, expected a string"));
                if (v.IsMap()) return std::unexpected(yaml_error(key + ": invalid type: map, expected a string"));
                *target = v.IsScalar() ? v.Scalar() : std::string(v.IsNull() ? "" : "");
                if (v.IsNull() && v.IsScalar()) *target = v.Scalar();
            }
        }
    } catch (const YAML::Exception& e) {
        return std::unexpected(yaml_error(e.what()));
    }
    def.body = std::move(body);
    return def;
}

// Builds an array of key and value objects rather than one object, so the order of the document
// and any repeated keys are kept.
json front_matter_properties(std::string_view front_matter) {
    json out = json::array();
    if (core::trim_unicode(front_matter).empty()) return out;
    try {
        const YAML::Node root = YAML::Load(std::string(front_matter));
        if (!root.IsMap()) return out;
        for (const auto& entry : root) {
            if (!string_key(entry.first)) continue;
            out.push_back(json{{"key", entry.first.Scalar()}, {"value", property_value(entry.second)}});
        }
    } catch (const YAML::Exception&) {
        // A new array drops whatever entries were collected before the error.
        return json::array();
    }
    return out;
}

}  // namespace orvo::agent
