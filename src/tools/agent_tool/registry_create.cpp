// The registry's create action: a user agent with its folder, row,
// automations and activation from one call.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "tools/agent_tool/agent_registry.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/agent_tool/automation_texts.h"
#include "tools/agent_tool/automations.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;

}  // namespace

std::string agent_md_line_breaks(std::string s) {
    for (std::size_t at = s.find("\\n"); at != std::string::npos; at = s.find("\\n", at + 1)) s.replace(at, 2, "\n");
    return s;
}

std::optional<std::string> agent_name_refusal(std::string_view name) {
    if (name.size() > 255) return "Agent name is too long (at most 255 bytes)";
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return "Agent name must be a single folder name (no '/', '.' or '..')";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return "Agent name must not contain control characters";
    if (!core::is_valid_utf8(name)) return "Agent name must be valid UTF-8 text";
    return std::nullopt;
}

ToolResult registry_create(AgentRegistry& registry, const json& input) {
    auto name = input_text(input, "name");
    if (!name || name->empty())
        return tool_result_error(missing_param_error(
            "create", "name", R"(agent(resource: "registry", action: "create", name: "my-agent", description: "An agent that..."))"));
    if (auto refusal = agent_name_refusal(*name)) return tool_result_error(*refusal);
    NewRegistryAgent agent;
    agent.name = *name;
    agent.description = input_text(input, "description").value_or("");
    if (auto a = input.find("automations"); a != input.end() && a->is_array()) {
        if (!a->empty()) {
            auto section = automations_to_workflows(*a);
            if (!section) return tool_result_error(section.error());
            agent.definition = section->dump();
        }
    } else if (auto j = input.find("agent_json"); j != input.end() && (j->is_string() || j->is_object())) {
        agent.definition = j->is_string() ? j->get<std::string>() : j->dump();
    }
    if (auto md = input_text(input, "agent_md"); md && !md->empty()) {
        agent.agent_md = agent_md_line_breaks(*md);
    } else if (agent.description.empty()) {
        return tool_result_error("either 'agent_md' or 'description' is required to create an agent");
    } else {
        agent.agent_md = "---\nname: " + agent.name + "\ndescription: " + agent.description + "\n---\nYou are " +
                         agent.name + ". " + agent.description;
    }
    std::string warning;
    if (agent.definition) {
        auto config = qapp::agent::parse_agent_config(*agent.definition);
        if (config) {
            agent.config = std::move(*config);
        } else {
            warning = "\nWarning: agent.json parse error: " + config.error().display();
        }
    }
    auto id = registry.create(agent);
    if (!id) return tool_result_error(id.error());
    std::string answer = "Created agent '" + agent.name + "' (id: " + *id + ")" + warning;
    bool loops = false;
    if (agent.config && !agent.config->workflows.empty()) {
        const auto summaries = automation_summaries(agent.config->workflows);
        answer += "\nAutomations: " + fmt::format("{}", fmt::join(summaries.lines, ", "));
        loops = summaries.background;
    }
    answer += "\nAgent activated and visible in sidebar.";
    if (loops) answer += "\nNote: heartbeat/event background loops start on server restart or via REST activate.";
    return tool_result_ok(std::move(answer));
}

}  // namespace orvo::tools
