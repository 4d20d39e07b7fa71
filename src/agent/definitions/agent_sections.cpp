#include "agent/definitions/agent_sections.h"

#include <algorithm>
#include <variant>

#include "qapp/agent/agent_config.h"

namespace orvo::agent {
namespace {

namespace qa = qapp::agent;

std::string joined(const std::vector<std::string>& texts, std::string_view sep) {
    std::string out;
    for (const auto& t : texts) {
        if (!out.empty()) out += sep;
        out += t;
    }
    return out;
}

struct TriggerText {
    std::string operator()(const qa::ScheduleTrigger& t) const {
        // The second schedule text when there is one, else the cron expression.
        return "schedule: " + (t.schedule ? *t.schedule : t.cron);
    }
    std::string operator()(const qa::HeartbeatTrigger& t) const {
        return "heartbeat: every " + t.interval + (t.window ? " within " + *t.window : std::string());
    }
    std::string operator()(const qa::EventTrigger& t) const { return "event: " + joined(t.sources, ", "); }
    std::string operator()(const qa::WatchTrigger& t) const {
        return "watch: " + t.plugin + (t.event ? "." + *t.event : std::string());
    }
    std::string operator()(const qa::FolderTrigger& t) const { return "folder: " + t.path; }
    std::string operator()(const qa::ManualTrigger&) const { return "manual"; }
};

}  // namespace

std::string prompt_trigger_text(const qa::AgentTrigger& trigger) { return std::visit(TriggerText{}, trigger); }

AgentPromptDefinition prompt_definition(const qa::AgentConfig& config) {
    AgentPromptDefinition def;
    for (const auto& [name, binding] : config.workflows) {
        def.workflows.push_back({name, binding.description, prompt_trigger_text(binding.trigger),
                                 binding.activities.size()});
    }
    def.skills = config.skills;
    for (const auto& tool : config.tools) def.tools.push_back({tool.name, tool.description});
    return def;
}

std::optional<AgentPromptDefinition> read_agent_prompt_definition(std::string_view definition_json) {
    auto config = qa::parse_agent_config(definition_json);
    if (!config) return std::nullopt;
    return prompt_definition(*config);
}

std::string agent_sections_text(const AgentPromptDefinition& def) {
    std::vector<std::string> sections;
    auto section = [&](std::vector<std::string> lines) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) text += '\n';
            text += lines[i];
        }
        sections.push_back(std::move(text));
    };
    if (!def.workflows.empty()) {
        std::vector<std::string> lines{"## Your Workflows (" + std::to_string(def.workflows.size()) + ")\n"};
        for (const auto& w : def.workflows) {
            lines.push_back("- **" + w.name + "**" + (w.description.empty() ? "" : " \xE2\x80\x94 " + w.description) +
                            " [" + w.trigger + "] (" + std::to_string(w.activities) + " activities)");
        }
        lines.emplace_back();
        lines.emplace_back(
            "Use work(resource: \"<name>\", action: \"run\") to trigger a workflow manually. Use work(resource: "
            "\"<name>\", action: \"status\") to check its last run.");
        section(std::move(lines));
    }
    if (!def.skills.empty()) {
        std::vector<std::string> lines{"## Your Skills (" + std::to_string(def.skills.size()) + ")\n"};
        for (const auto& s : def.skills) lines.push_back("- " + s);
        lines.emplace_back();
        lines.emplace_back(
            "These skills are part of your configuration. Use skill(action: \"discover\", query: \"...\") or "
            "plugin(action: \"skills\") to explore their capabilities.");
        section(std::move(lines));
    }
    if (!def.tools.empty()) {
        std::vector<std::string> lines{"## Your Custom Tools (" + std::to_string(def.tools.size()) + ")\n"};
        for (const auto& t : def.tools) lines.push_back("- **" + t.name + "** \xE2\x80\x94 " + t.description);
        section(std::move(lines));
    }
    std::string out;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (i) out += "\n\n";
        out += sections[i];
    }
    return out;
}

std::string agent_sections(std::string_view definition_json) {
    auto def = read_agent_prompt_definition(definition_json);
    return def ? agent_sections_text(*def) : std::string();
}

std::vector<std::string> agent_plugin_dependencies(const qa::AgentConfig& config,
                                                   const std::optional<std::string>& scope) {
    std::vector<std::string> out;
    auto add_from = [&out](const std::vector<std::string>& plugins) {
        for (const auto& name : plugins) {
            if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
        }
    };
    add_from(config.requires_.plugins);
    if (scope) {
        if (auto it = config.scopes.find(*scope); it != config.scopes.end()) add_from(it->second.plugins);
    }
    return out;
}

std::vector<std::string> agent_plugin_dependencies(std::string_view definition_json,
                                                   const std::optional<std::string>& scope) {
    auto config = qa::parse_agent_config(definition_json);
    if (!config) return {};
    return agent_plugin_dependencies(*config, scope);
}

}  // namespace orvo::agent
