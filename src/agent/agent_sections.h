#pragma once
// What an agent declares about itself, as its system prompt shows it: the
// workflows, skills and custom tools of its definition (agent.json, kept as
// the agents row's frontmatter column). Pure functions of the text: nothing
// is opened, logged or cached.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent {

// One workflow binding as its prompt line names it.
struct AgentWorkflowLine {
    std::string name;
    std::string description;
    std::string trigger;  // "schedule: 0 9 * * *", "heartbeat: every 30m", "manual", ...
    std::size_t activities = 0;

    bool operator==(const AgentWorkflowLine&) const = default;
};

struct AgentCustomTool {
    std::string name;
    std::string description;

    bool operator==(const AgentCustomTool&) const = default;
};

// The parts of a definition the prompt reads: workflows in name order, skill
// references and custom tools in written order.
struct AgentPromptDefinition {
    std::vector<AgentWorkflowLine> workflows;
    std::vector<std::string> skills;
    std::vector<AgentCustomTool> tools;

    bool operator==(const AgentPromptDefinition&) const = default;
};

// Nothing when the text is not a JSON object, or when "skills" or "tools"
// is present but not a list of the right records (such a definition does
// not read, so the agent has no configuration). A workflow binding that does
// not read (not an object, no readable trigger, a description or activity
// list of the wrong type, an event trigger without sources) is left out
// alone; a "workflows" member that is not an object holds no bindings.
std::optional<AgentPromptDefinition> read_agent_prompt_definition(std::string_view definition_json);

// Up to three sections joined by "\n\n": "## Your Workflows ({n})",
// "## Your Skills ({n})" and "## Your Custom Tools ({n})", each only when its
// list is not empty. Empty for an empty definition.
std::string agent_sections_text(const AgentPromptDefinition& def);

// Both steps: the sections of a stored definition, empty when it does not
// read.
std::string agent_sections(std::string_view definition_json);

// The plugins a definition depends on: "requires"."plugins", then the
// "plugins" of `scope`'s entry in "scopes" not already listed, in written
// order. Entries that are not text are skipped; a definition that is not a
// JSON object depends on nothing.
std::vector<std::string> agent_plugin_dependencies(std::string_view definition_json,
                                                   const std::optional<std::string>& scope);

}  // namespace orvo::agent
