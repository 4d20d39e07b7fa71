#include "agent/definitions/agent_document.h"

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "config/yaml_doc.h"
#include "core/text.h"

namespace orvo::agent {

namespace {

using config::YamlNode;
using nlohmann::json;
using types::CoreError;

std::string trimmed(std::string_view text) { return std::string(core::trim_unicode(text)); }

// Trims only the front.
std::string_view trim_start(std::string_view text) {
    auto t = core::trim_unicode(text);
    if (t.empty()) return t;
    return text.substr(static_cast<std::size_t>(t.data() - text.data()));
}

CoreError yaml_error(const std::string& what) { return CoreError::internal("manifest error: agent YAML: " + what); }

// How a plain (unquoted) scalar reads under the YAML core schema.
enum class ScalarKind { Null, Bool, Number, Text };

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

ScalarKind kind_of(const YamlNode& n) {
    if (n.kind == YamlNode::Kind::Empty || n.kind == YamlNode::Kind::Null) return ScalarKind::Null;
    if (!n.plain) return ScalarKind::Text;
    return plain_kind(n.text);
}

std::string bool_text(const std::string& s) { return (s[0] == 't' || s[0] == 'T') ? "true" : "false"; }

// A scalar as YAML writes it: plain when it reads back as the same text,
// else double-quoted.
std::string scalar_yaml(const YamlNode& n) {
    if (n.kind != YamlNode::Kind::Scalar) return "null";
    const std::string& t = n.text;
    const bool plain_ok = !t.empty() && t.find_first_of(":#{}[],&*!|>'\"%@`\n\r\t") == std::string::npos &&
                          t.front() != ' ' && t.back() != ' ' && t.front() != '-' && t.front() != '?' &&
                          (n.plain || plain_kind(t) == ScalarKind::Text);
    if (plain_ok) return t;
    return json(t).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Nested values in flow style.
std::string flow_yaml(const YamlNode& n) {
    switch (n.kind) {
        case YamlNode::Kind::Sequence: {
            std::string out = "[";
            for (std::size_t i = 0; i < n.items.size(); ++i) out += (i ? ", " : "") + flow_yaml(n.items[i]);
            return out + "]";
        }
        case YamlNode::Kind::Mapping: {
            std::string out = "{";
            for (std::size_t i = 0; i < n.entries.size(); ++i) {
                out += (i ? ", " : "") + flow_yaml(n.entries[i].first) + ": " + flow_yaml(n.entries[i].second);
            }
            return out + "}";
        }
        case YamlNode::Kind::Scalar: return scalar_yaml(n);
        default: return "null";
    }
}

// A mapping as block YAML, one entry a line.
std::string mapping_yaml(const YamlNode& n) {
    std::string out;
    for (const auto& [k, v] : n.entries) {
        if (!out.empty()) out += '\n';
        out += flow_yaml(k) + ": " + flow_yaml(v);
    }
    return trimmed(out);
}

std::string diagnostic(const YamlNode& n) {
    switch (n.kind) {
        case YamlNode::Kind::Empty:
        case YamlNode::Kind::Null: return "Null";
        case YamlNode::Kind::Scalar:
            switch (kind_of(n)) {
                case ScalarKind::Null: return "Null";
                case ScalarKind::Bool: return "Bool(" + bool_text(n.text) + ")";
                case ScalarKind::Number: return "Number(" + n.text + ")";
                case ScalarKind::Text: return n.text;
            }
            return n.text;
        case YamlNode::Kind::Sequence: {
            std::string out = "Sequence [";
            for (std::size_t i = 0; i < n.items.size(); ++i) out += (i ? ", " : "") + diagnostic(n.items[i]);
            return out + "]";
        }
        case YamlNode::Kind::Mapping: return "Mapping " + flow_yaml(n);
    }
    return "";
}

json property_value(const YamlNode& v) {
    switch (v.kind) {
        case YamlNode::Kind::Scalar:
            switch (kind_of(v)) {
                case ScalarKind::Null: return "";
                case ScalarKind::Bool: return bool_text(v.text);
                default: return v.text;
            }
        case YamlNode::Kind::Sequence: {
            json arr = json::array();
            for (const auto& item : v.items) {
                if (item.kind == YamlNode::Kind::Scalar && kind_of(item) == ScalarKind::Text) {
                    arr.push_back(item.text);
                } else {
                    arr.push_back(diagnostic(item));
                }
            }
            return arr;
        }
        case YamlNode::Kind::Mapping: return mapping_yaml(v);
        default: return "";
    }
}

}  // namespace

std::pair<std::string, std::string> split_agent_frontmatter(std::string_view document) {
    const std::string t = trimmed(document);
    if (t.size() < 3 || !t.starts_with("---")) return {"", t};
    const std::string_view r = trim_start(std::string_view(t).substr(3));
    if (auto i = r.find("\n---"); i != std::string_view::npos) {
        return {trimmed(r.substr(0, i)), trimmed(r.substr(i + 4))};
    }
    if (auto j = r.find("\n\n"); j != std::string_view::npos) {
        return {trimmed(r.substr(0, j)), trimmed(r.substr(j))};
    }
    return {"", t};
}

types::Result<AgentDef> parse_agent_document(std::string_view document) {
    const std::string_view start = trim_start(document);
    if (start.size() < 3 || !start.starts_with("---")) return AgentDef{.body = trimmed(document)};
    auto [front, body] = split_agent_frontmatter(document);
    if (front.empty()) return std::unexpected(yaml_error("EOF while parsing a value"));
    auto root = config::parse_yaml(front);
    if (!root) return std::unexpected(yaml_error(root.error()));
    AgentDef def;
    if (root->kind == YamlNode::Kind::Empty) {
        // A lone "---" line: an empty document.
    } else if (root->kind != YamlNode::Kind::Mapping) {
        return std::unexpected(yaml_error("invalid type: " + config::yaml_kind_text(*root) + ", expected struct AgentDef"));
    } else {
        bool seen_id = false, seen_name = false, seen_description = false;
        for (const auto& [k, v] : root->entries) {
            if (k.kind != YamlNode::Kind::Scalar) continue;
            std::string* target = nullptr;
            bool* seen = nullptr;
            if (k.text == "id") target = &def.id, seen = &seen_id;
            else if (k.text == "name") target = &def.name, seen = &seen_name;
            else if (k.text == "description") target = &def.description, seen = &seen_description;
            if (!target) continue;
            if (*seen) return std::unexpected(yaml_error("duplicate field `" + k.text + "`" + config::yaml_at(k)));
            *seen = true;
            if (v.kind == YamlNode::Kind::Sequence || v.kind == YamlNode::Kind::Mapping) {
                return std::unexpected(yaml_error(k.text + ": invalid type: " + config::yaml_kind_text(v) +
                                                  ", expected a string" + config::yaml_at(v)));
            }
            // A scalar's text as written: "~" stays "~", an empty value is "".
            *target = v.text;
        }
    }
    def.body = std::move(body);
    return def;
}

std::string agent_instructions(std::string_view agent_md) {
    if (!core::trim_unicode(agent_md).starts_with("---")) return std::string(agent_md);
    auto [front, body] = split_agent_frontmatter(agent_md);
    auto root = config::parse_yaml(front);
    if (!root || root->kind != YamlNode::Kind::Mapping) return body;
    auto is_text = [](const YamlNode& n) { return n.kind == YamlNode::Kind::Scalar && kind_of(n) == ScalarKind::Text; };
    std::string lines;
    for (const auto& [k, v] : root->entries) {
        if (!is_text(k) || (k.text != "name" && k.text != "description" && k.text != "triggers")) continue;
        std::string value;
        if (is_text(v)) {
            value = v.text;
        } else if (v.kind == YamlNode::Kind::Sequence) {
            bool first = true;
            for (const auto& item : v.items) {
                if (!is_text(item)) continue;
                if (!first) value += ", ";
                value += item.text;
                first = false;
            }
        } else {
            continue;
        }
        if (!lines.empty()) lines += '\n';
        lines += "- **" + k.text + "**: " + value;
    }
    if (lines.empty()) return body;
    return lines + "\n\n" + body;
}

json front_matter_properties(std::string_view front_matter) {
    json out = json::array();
    if (core::trim_unicode(front_matter).empty()) return out;
    auto root = config::parse_yaml(front_matter);
    if (!root || root->kind != YamlNode::Kind::Mapping) return out;
    for (const auto& [k, v] : root->entries) {
        // Keys that are not strings (numbers, booleans, nulls, collections) are skipped.
        if (k.kind != YamlNode::Kind::Scalar || kind_of(k) != ScalarKind::Text) continue;
        out.push_back(json{{"key", k.text}, {"value", property_value(v)}});
    }
    return out;
}

}  // namespace orvo::agent
