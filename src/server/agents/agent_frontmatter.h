#pragma once
// The front matter of an agent's AGENT.md as the agent routes know it: name,
// description, skills and pricing, read from the YAML block between the two
// "---" lines; written back either whole in one fixed layout or by replacing
// only its top-level name and description lines.
//
//   auto md = parse_agent_frontmatter(text);   // Validation "invalid YAML frontmatter: ..."
//   auto renamed = set_frontmatter_lines(text, "Scout", std::nullopt);
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/error.h"

namespace orvo::server {

struct AgentMdPricing {
    std::string model;
    double cost = 0;
    bool operator==(const AgentMdPricing&) const = default;
};

struct AgentFrontmatter {
    std::string name;
    std::string description;
    std::vector<std::string> skills;
    std::optional<AgentMdPricing> pricing;
    bool operator==(const AgentFrontmatter&) const = default;
};

struct AgentMd {
    AgentFrontmatter front;
    std::string body;  // trimmed
};

// The four keys (compared exactly; others skipped, a repeated one refused)
// and the body. A text without front matter reads as the defaults and the
// whole trimmed text. Any fault is one Validation error
// "invalid YAML frontmatter: {reader's message}".
types::Result<AgentMd> parse_agent_frontmatter(std::string_view agent_md);

// A front matter in the fixed layout (name, description, then skills and
// pricing when there are any), then a blank line and the body when it is
// not empty. Line feeds only.
std::string render_agent_md(std::string_view name, std::string_view description,
                            const std::vector<std::string>& skills, const std::optional<AgentMdPricing>& pricing,
                            std::string_view body);

// The text with its top-level "name:" and "description:" lines of the front
// matter replaced by the given values (a missing line is added after the
// opening "---"); every other byte stays. A text without front matter, or
// one whose rewrite would not read back to the values, is rendered whole
// with its skills, pricing and body instead.
std::string set_frontmatter_lines(std::string_view agent_md, const std::optional<std::string>& name,
                                  const std::optional<std::string>& description);

// The value as a YAML double-quoted scalar that reads back unchanged.
std::string yaml_double_quoted(std::string_view value);
// The shortest positional decimal that reads back as `cost` ("2", "0.25");
// ".nan", ".inf" or "-.inf" for the others.
std::string yaml_cost_text(double cost);

}  // namespace orvo::server
