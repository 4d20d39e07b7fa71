/*
 * Turns the text of an ADVISOR.md into an Advisor. The text is split into front matter and body,
 * the front matter is read as YAML through a table with one reader per key, and the body becomes
 * the persona. Errors travel up as text and the first one ends the parse. A required key that is
 * absent is caught while the front matter is read; a name or role that is present but empty is
 * caught only afterwards.
 */
#include "agent/routing/advisor_file.h"

#include <array>
#include <limits>

#include "config/yaml_doc.h"
#include "core/text.h"
#include "tools/skills/skill.h"

namespace orvo::agent::routing {

namespace {

using config::YamlNode;
using config::YamlResult;

YamlResult read_i32(const YamlNode& n, std::int32_t& out) {
    std::int64_t v = 0;
    if (auto r = config::read_i64(n, v); !r) {
        // The wider reader names its type; the message names this field's.
        std::string e = r.error();
        // 12 is the length of "expected i64"; any other error text passes through unchanged.
        if (auto at = e.find("expected i64"); at != std::string::npos) e.replace(at, 12, "expected i32");
        return std::unexpected(std::move(e));
    }
    // 3000000000 fits the 64-bit read but is above 2147483647, so it is refused here instead of
    // being changed by the cast below.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected("invalid value: integer `" + n.text + "`, expected i32" + config::yaml_at(n));
    }
    out = static_cast<std::int32_t>(v);
    return {};
}

// The front matter read into the fields, defaults kept for absent keys.
YamlResult read_front_matter(std::string_view yaml, Advisor& a) {
    auto doc = config::parse_yaml(yaml);
    if (!doc) return std::unexpected(doc.error());
    // Required keys, in field order: the first one missing is reported.
    std::array<bool, 3> seen{};
    // Each required key is marked before its value is read, so `seen` records presence, not
    // content. The readers hold references to `a` and `seen` and must not outlive this call.
    const std::vector<config::YamlField> fields = {
        {"name", [&](const YamlNode& n) { seen[0] = true; return config::read_text(n, a.name); }},
        {"role", [&](const YamlNode& n) { seen[1] = true; return config::read_text(n, a.role); }},
        {"description", [&](const YamlNode& n) { seen[2] = true; return config::read_text(n, a.description); }},
        {"priority", [&](const YamlNode& n) { return read_i32(n, a.priority); }},
        {"enabled", [&](const YamlNode& n) { return config::read_bool(n, a.enabled); }},
        {"memory_access", [&](const YamlNode& n) { return config::read_bool(n, a.memory_access); }},
        {"timeout_seconds", [&](const YamlNode& n) { return read_i32(n, a.timeout_seconds); }},
    };
    if (auto r = config::read_record(*doc, "struct Advisor", fields); !r) return r;
    constexpr std::array<std::string_view, 3> required = {"name", "role", "description"};
    // Position i here must match the index its reader marks in `seen`. Front matter with only a
    // role stops at i = 0 and reports `name`, not `description`.
    for (std::size_t i = 0; i < required.size(); ++i) {
        if (!seen[i]) return std::unexpected("missing field `" + std::string(required[i]) + "`");
    }
    return {};
}

}  // namespace

std::expected<Advisor, std::string> parse_advisor(std::string_view text) {
    // The splitter SKILL.md files use, with its error texts.
    auto parts = tools::split_front_matter(text);
    if (!parts) return std::unexpected(parts.error());
    Advisor a;
    if (auto r = read_front_matter(parts->first, a); !r) return std::unexpected("YAML parse error: " + r.error());
    a.persona = std::move(parts->second);
    if (a.name.empty()) return std::unexpected(std::string("advisor name is required"));
    if (a.role.empty()) return std::unexpected(std::string("advisor role is required"));
    return a;
}

bool is_advisor_file_name(std::string_view name) { return core::equals_ignore_ascii_case(name, "ADVISOR.md"); }

}  // namespace orvo::agent::routing
