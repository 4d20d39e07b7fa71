// The registry resource of the `agent` tool: the agents the system knows,
// which of them are loaded for work, and one agent's details.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/agent_queries.h"
#include "tools/agent_tool/agent_registry.h"
#include "tools/agent_tool/agent_tool.h"
#include "tools/error_hints.h"

namespace orvo::tools {
namespace {

using nlohmann::json;
using qapp::agent::AgentTrigger;

constexpr std::string_view kDash = " \xE2\x80\x94 ";  // " — "

// A missing, non-string or empty name all read as no name. Activate and delete refuse that, while
// deactivate and info take it to mean all active agents.
std::optional<std::string> given_name(const json& input) {
    auto it = input.find("name");
    if (it == input.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

std::string or_dash(const std::string& s) { return s.empty() ? "-" : s; }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    return fmt::format("{}", fmt::join(parts, sep));
}

// The text cut to at most `max` bytes at a character boundary, "..." after
// a cut.
std::string excerpt(const std::string& text, std::size_t max) {
    if (text.size() <= max) return text;
    // The dots come on top of the limit: with `max` at 500 the result can reach 503 bytes.
    return std::string(core::truncate_utf8_bytes(text, max)) + "...";
}

// Merges two sources into one list: the loaded agents first, then the rows that no loaded agent
// already covers. Without a store the loaded agents alone make the list.
ToolResult registry_list(const AgentRegistry& registry, const db::Store* store) {
    const auto loaded = registry.loaded_agents();
    std::vector<std::string> lines;
    // Two passes over the same list put the installed agents before the user's own and keep the
    // registry's order within each group.
    for (bool user : {false, true})
        for (const auto& a : loaded)
            if (a.user == user)
                lines.push_back(std::string(user ? "- [user] " : "- [installed] ") + a.name + std::string(kDash) +
                                or_dash(a.description));
    std::vector<db::AgentRow> rows;
    if (store) {
        // A failed query is not reported; the answer then holds the loaded agents alone.
        if (auto r = db::list_agents(*store, 100)) rows = std::move(*r);
    }
    for (const auto& row : rows) {
        // The names must match exactly for a loaded agent to hide its row, so an agent that is
        // both loaded and stored shows up once, in its loaded form.
        const bool shown = std::any_of(loaded.begin(), loaded.end(), [&](const auto& a) { return a.name == row.name; });
        if (shown) continue;
        // The column is an optional number: an absent value and 0 both print as "agent".
        const bool app = row.is_app && *row.is_app != 0;
        lines.push_back(fmt::format("- [{}/{}] {}{}{}", app ? "app" : "agent", row.is_enabled ? "enabled" : "disabled",
                                    row.name, kDash, or_dash(row.description)));
    }
    if (lines.empty()) return tool_result_ok("No agents available.");
    const auto active = registry.active_agents();
    std::string suffix;
    if (!active.empty()) {
        std::vector<std::string> names;
        for (const auto& a : active) names.push_back(a.name);
        suffix = fmt::format(" ({} currently active in memory: {})", active.size(), join(names, ", "));
    }
    // The count is of printed lines, not of rows: 3 loaded agents and 5 rows, 2 of them with
    // loaded names, give 6.
    return tool_result_ok(fmt::format("{} installed agent(s)/app(s){}:\n{}", lines.size(), suffix, join(lines, "\n")));
}

ToolResult registry_activate(AgentRegistry& registry, const db::Store* store, const json& input) {
    auto name = given_name(input);
    if (!name)
        return tool_result_error(missing_param_error(
            "activate", "name", R"(agent(resource: "registry", action: "activate", name: "chief-of-staff"))"));
    // find_agent searches the loaded agents first and the rows after them, so an agent that exists
    // only as a row can be activated too, provided there is a store.
    auto agent = find_agent(registry, store, *name);
    if (!agent)
        return tool_result_error("Agent '" + *name +
                                 "' not found. Use agent(resource: \"registry\", action: \"list\") to see available "
                                 "agents.");
    // Activation yields the id under which the agent runs, and that is the id shown to the model,
    // not the one in the record that was looked up.
    auto id = registry.activate(*agent);
    if (!id) return tool_result_error("Failed to activate agent '" + agent->name + "': " + id.error().to_string());
    std::string text = "Activated agent: " + agent->name + " (id: " + *id + ")";
    // The config may be absent, for instance when a row's definition is empty or does not parse.
    // The line is left out when there are neither workflows nor skills to count.
    if (agent->config && (!agent->config->workflows.empty() || !agent->config->skills.empty()))
        text += fmt::format("\nDependencies: {} workflows, {} skills", agent->config->workflows.size(),
                            agent->config->skills.size());
    return tool_result_ok(std::move(text));
}

ToolResult registry_deactivate(AgentRegistry& registry, const json& input) {
    if (auto name = given_name(input)) {
        // The rows are not consulted, since what counts is whether the registry has the agent
        // active. On a miss the names of the active agents are listed, so that the model can
        // correct itself.
        if (auto removed = registry.deactivate(core::lowercase_unicode(*name)))
            return tool_result_ok("Deactivated agent: " + *removed);
        std::vector<std::string> names;
        for (const auto& a : registry.active_agents()) names.push_back(a.name);
        return tool_result_error("Agent '" + *name + "' is not active. Active agents: " +
                                 (names.empty() ? std::string("none") : join(names, ", ")));
    }
    // Reached when no name was given: everything active is switched off, and the returned names
    // make up the answer.
    auto names = registry.deactivate_all();
    if (names.empty()) return tool_result_ok("No agents are active.");
    return tool_result_ok("Deactivated all agents: " + join(names, ", "));
}

// Works in two modes: with a name, the full details of one agent, whether active or not; without
// one, a short block for each active agent.
ToolResult registry_info(const AgentRegistry& registry, const db::Store* store, const json& input) {
    if (auto name = given_name(input)) {
        auto agent = find_agent(registry, store, *name);
        if (!agent) return tool_result_error("Agent '" + *name + "' not found.");
        // registry_agent_from_row sets no version, which is why the line needs a fallback of "-".
        std::string text = "Name: " + agent->name + "\nVersion: " + agent->version.value_or("-") +
                           "\nDescription: " + or_dash(agent->description) +
                           "\nSource: " + (agent->user ? "user-created" : "marketplace") + "\n";
        if (const auto& c = agent->config) {
            if (!c->workflows.empty()) {
                text += "\nWorkflows:\n";
                for (const auto& [wf_name, binding] : c->workflows) {
                    std::string note;
                    if (!binding.activities.empty()) note = fmt::format(" ({} activities)", binding.activities.size());
                    // A workflow "brief" with a cron trigger and two activities reads "- brief
                    // [schedule(0 7 * * *)] (2 activities) Morning summary". Passing true asks
                    // trigger_text for the event or command of a watch as well.
                    text += "  - " + wf_name + " [" + trigger_text(binding.trigger, true) + "]" + note + " " +
                            binding.description + "\n";
                }
            }
            if (!c->skills.empty()) text += "\nSkills: " + join(c->skills, ", ") + "\n";
            if (c->pricing) text += fmt::format("\nPricing: {} (${:.2f})\n", c->pricing->model, c->pricing->cost);
        }
        text += "\nPersona:\n" + excerpt(agent->agent_md, 500);
        return tool_result_ok(std::move(text));
    }
    const auto active = registry.active_agents();
    if (active.empty()) return tool_result_ok("No agents are currently active.");
    std::vector<std::string> blocks;
    // Cut shorter than the 500 bytes of the single view, since several personas share one answer.
    for (const auto& a : active) blocks.push_back("**" + a.name + "** (id: " + a.id + ")\n" + excerpt(a.agent_md, 200));
    return tool_result_ok(fmt::format("Active agents ({}):\n\n{}", active.size(), join(blocks, "\n\n---\n\n")));
}

// The installer's text is the answer; its two failure forms carry the
// error flag so that a failed install does not read as done.
ToolResult registry_install(const AgentTool& tool, const json& input) {
    auto code = input_text(input, "code");
    if (!code || code->empty())
        return tool_result_error("'code' is required (e.g. AGNT-XXXX-XXXX, SKIL-\xE2\x80\xA6, PLUG-\xE2\x80\xA6, COLL-\xE2\x80\xA6)");
    auto installer = tool.installer();
    if (!installer) return tool_result_error("install requires the running app (no installer configured).");
    std::string text = installer->install(*code);
    // The installer returns plain text with no status, so failure is recognised by wording. "'ABC'
    // is not a valid install code" is an error because it opens with a quote and holds the phrase;
    // the phrase in a text that opens otherwise is not. A change to the installer's wording has to
    // be matched here, or a failed install is answered as a success.
    const bool failed = text.starts_with("Failed to install ") ||
                        (text.starts_with("'") && text.find("is not a valid install code") != std::string::npos);
    return failed ? tool_result_error(std::move(text)) : tool_result_ok(std::move(text));
}

ToolResult registry_delete(AgentRegistry& registry, const json& input) {
    auto name = given_name(input);
    if (!name)
        return tool_result_error(
            missing_param_error("delete", "name", R"(agent(resource: "registry", action: "delete", name: "my-agent"))"));
    auto removed = registry.remove(*name);
    if (!removed) {
        // The Delete kind brings a complete message and passes unchanged; the other kinds get the
        // query prefix.
        if (removed.error().is(RegistryRemoveError::Kind::Delete)) return tool_result_error(removed.error().message);
        return tool_result_error("Failed to query agents: " + removed.error().message);
    }
    // The outer result reports a failure, the inner one whether there was such an agent at all.
    if (!*removed) return tool_result_error("Agent '" + *name + "' not found.");
    const auto& d = **removed;
    // A folder that could not be removed does not make the call an error, since the row and the
    // registry entry are already gone. The answer names the directory left behind.
    if (d.folder_error)
        return tool_result_ok("Deleted agent '" + d.name + "' from DB and registry, but failed to remove directory " +
                              *d.folder_error);
    return tool_result_ok("Deleted agent '" + d.name + "' (id: " + d.id +
                          "). Removed from DB, registry, and filesystem.");
}

}  // namespace

// Turns any trigger into one short phrase, such as "schedule(0 7 * * *)" or "event(a, b)". With
// `watch_detail` off, a watch shows its plugin alone.
std::string trigger_text(const AgentTrigger& trigger, bool watch_detail) {
    using namespace qapp::agent;
    return std::visit(
        [&](const auto& t) -> std::string {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, ScheduleTrigger>) {
                return "schedule(" + t.cron + ")";
            } else if constexpr (std::is_same_v<T, HeartbeatTrigger>) {
                // The window is appended only when set: interval "30m" gives "heartbeat(30m)", and
                // with window "08:00-18:00" it gives "heartbeat(30m, 08:00-18:00)".
                return "heartbeat(" + t.interval + (t.window ? ", " + *t.window : std::string()) + ")";
            } else if constexpr (std::is_same_v<T, EventTrigger>) {
                return "event(" + join(t.sources, ", ") + ")";
            } else if constexpr (std::is_same_v<T, WatchTrigger>) {
                if (!watch_detail) return "watch(" + t.plugin + ")";
                // The event takes precedence; the command is shown for a watch that has no event.
                if (t.event) return "watch(" + t.plugin + ", event:" + *t.event + ")";
                return "watch(" + t.plugin + ", " + t.command + ")";
            } else if constexpr (std::is_same_v<T, FolderTrigger>) {
                return "folder(" + t.path + ")";
            } else {
                // Catches every alternative not named above, so a new trigger type would compile
                // and read as "manual" until it gets its own branch.
                return "manual";
            }
        },
        trigger);
}

// Sends the call to the handler for its action. The registry is required for all of them, even for
// setup and stats, which do not use it.
ToolResult handle_registry_resource(const AgentTool& tool, const json& input, const ToolContext& ctx) {
    auto registry = tool.registry();
    if (!registry) return tool_result_error("Agent registry not configured");
    // May be null, and the handlers must allow for that: list falls back to the loaded agents,
    // while setup and stats refuse.
    const db::Store* store = tool.store().get();
    // Stays empty when the action is missing or not a string, which ends in the "Unknown registry
    // action" answer below.
    std::string action;
    if (auto it = input.find("action"); it != input.end() && it->is_string()) action = it->get<std::string>();
    if (action == "list") return registry_list(*registry, store);
    if (action == "activate") return registry_activate(*registry, store, input);
    if (action == "deactivate") return registry_deactivate(*registry, input);
    if (action == "info") return registry_info(*registry, store, input);
    if (action == "create") return registry_create(*registry, input);
    if (action == "update") return registry_update(*registry, input);
    if (action == "delete") return registry_delete(*registry, input);
    if (action == "delegate") return registry_delegate(tool, *registry, input, ctx);
    if (action == "setup") return registry_setup(store, input);
    if (action == "stats") return registry_stats(store, input);
    if (action == "repair") return registry_repair(*registry, input);
    if (action == "install") return registry_install(tool, input);
    if (action == "reload") return registry_reload(tool, *registry, input);
    // The names in this text are kept by hand; an action added to the chain above has to be added
    // here as well.
    return tool_result_error("Unknown registry action '" + action +
                             "'. Available: list, activate, deactivate, info, create, update, delete, install, reload, "
                             "repair, setup, stats, delegate");
}

}  // namespace orvo::tools
