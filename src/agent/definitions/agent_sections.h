#pragma once
// What an agent declares about itself, as its system prompt shows it: the
// workflows, skills and custom tools of its definition (agent.json, kept as
// the agents row's frontmatter column), read by parse_agent_config. Pure
// functions of the definition: nothing is opened, logged or cached.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qapp/agent/agent_records.h"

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

// The trigger text of a prompt line: "schedule: " and the second schedule
// text when there is one, else the cron expression; "heartbeat: every 30m"
// with " within 09:00-17:00" when a window is set; "event: " and the sources
// joined by ", "; "watch: plugin" with ".event" when set; "folder: path";
// "manual".
std::string prompt_trigger_text(const qapp::agent::AgentTrigger& trigger);

// The lines of a definition: every binding in name order, the skill
// references and custom tools in written order.
AgentPromptDefinition prompt_definition(const qapp::agent::AgentConfig& config);

// Both steps from a stored definition text; nothing when parse_agent_config
// refuses it (the agent then has no configuration). Bindings the reader drops
// have no line.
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
// order.
std::vector<std::string> agent_plugin_dependencies(const qapp::agent::AgentConfig& config,
                                                   const std::optional<std::string>& scope);

// The same from a stored definition text; a text parse_agent_config refuses
// depends on nothing.
std::vector<std::string> agent_plugin_dependencies(std::string_view definition_json,
                                                   const std::optional<std::string>& scope);

}  // namespace orvo::agent
