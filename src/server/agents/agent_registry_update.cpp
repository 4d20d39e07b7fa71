// The registry's update of one existing agent: its folder (rename, AGENT.md,
// agent.json), its row, its automations' bindings and tasks, and its loaded
// entry, kept in step. Changes run in a fixed order on working copies, each
// step seeing the earlier ones; failures of single changes become lines of
// the change list, side writes that only mirror stored state are logged.
#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_loader.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/log_result.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"
#include "server/agents/agent_automations.h"
#include "server/agents/agent_registry_service.h"

namespace orvo::server {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const core::Logger& log() {
    static const core::Logger l("orvo_server::agent_registry");
    return l;
}

// An object from a definition text; anything else starts an empty one.
json definition_object(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    return j.is_object() ? j : json::object();
}

std::optional<qapp::agent::AgentConfig> read_config(const std::string& text) {
    auto config = qapp::agent::parse_agent_config(text);
    if (!config) return std::nullopt;
    return std::move(*config);
}

bool single_folder_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::string job_name(std::string_view id, std::string_view binding) {
    return "agent-" + std::string(id) + "-" + std::string(binding);
}

struct Working {
    const db::Store& store;
    fs::path user_dir;
    std::string id;
    std::string name;
    std::string description;
    std::string agent_md;
    std::string definition;
    std::vector<std::string> changes;
    bool automations_changed = false;

    std::optional<fs::path> folder() const {
        if (!single_folder_name(name)) return std::nullopt;
        fs::path f = user_dir / name;
        std::error_code ec;
        if (!fs::is_directory(f, ec)) return std::nullopt;
        return f;
    }
    void write_file(const char* file, const std::string& text) const {
        auto f = folder();
        if (!f) return;
        if (auto w = core::write_file_atomic(*f / file, text, 0644); !w)
            log().warn("failed to write agent file",
                       {{"agent", id}, {"file", (*f / file).string()}, {"error", w.error().message()}});
    }
    void set_definition(const json& def) {
        definition = def.dump();
        write_file("agent.json", definition);
    }
    // The definition's bindings stored with their tasks (which keep their
    // on/off switch); nothing when it does not read.
    std::optional<qapp::agent::AgentConfig> register_definition(const std::string& text) const {
        auto config = read_config(text);
        if (config) register_agent_workflows(store, id, config->workflows);
        return config;
    }
};

// The agent's folder renamed with it. A stopping refusal, or nothing.
std::optional<std::string> rename(Working& w, const std::string& new_name) {
    const fs::path from = w.user_dir / w.name;
    const fs::path to = w.user_dir / new_name;
    std::error_code ec;
    if (single_folder_name(w.name) && fs::is_directory(from, ec)) {
        if (fs::exists(fs::symlink_status(to, ec))) return "Cannot rename: '" + new_name + "' already exists";
        fs::rename(from, to, ec);
        if (ec) return "Failed to rename directory: " + ec.message();
        core::warn_if_failed(log(), "failed to record agent folder", db::set_agent_qapp_path(w.store, w.id, to.string()));
    }
    w.changes.push_back("renamed to '" + new_name + "'");
    w.name = new_name;
    return std::nullopt;
}

void edit_automation(Working& w, const tools::AutomationEdit& edit) {
    json def = definition_object(w.definition);
    auto wf = def.find("workflows");
    if (wf == def.end() || !wf->is_object() || !wf->contains(edit.name)) {
        w.changes.push_back("automation '" + edit.name + "' not found \xE2\x80\x94 use add_automations to create it");
        return;
    }
    json& binding = (*wf)[edit.name];
    if (!binding.is_object()) binding = json::object();
    if (edit.description) binding["description"] = *edit.description;
    if (edit.emit) binding["emit"] = json::parse(*edit.emit, nullptr, false);
    if (edit.activities) binding["activities"] = json::parse(*edit.activities, nullptr, false);
    if (edit.trigger) {
        binding["trigger"] = json::parse(*edit.trigger, nullptr, false);
        // A schedule's task is registered again below and keeps its switch;
        // any other trigger has none.
        if (binding["trigger"].value("type", "") != "schedule")
            core::warn_if_failed(log(), "failed to delete automation task",
                                 db::delete_cron_job_by_name(w.store, job_name(w.id, edit.name)));
    }
    w.set_definition(def);
    w.register_definition(w.definition);
    w.changes.push_back("updated automation '" + edit.name + "'");
    w.automations_changed = true;
}

void remove_automations(Working& w, const std::vector<std::string>& names) {
    json def = definition_object(w.definition);
    bool edited = false;
    for (const auto& name : names) {
        if (auto r = db::delete_agent_workflow(w.store, w.id, name); !r) {
            w.changes.push_back("failed to remove '" + name + "': " + r.error().to_string());
            continue;
        }
        core::warn_if_failed(log(), "failed to delete automation task",
                             db::delete_cron_job_by_name(w.store, job_name(w.id, name)));
        // Out of the definition too, so the next activation or start-up
        // does not bring it back.
        if (auto wf = def.find("workflows"); wf != def.end() && wf->is_object() && wf->erase(name) > 0) edited = true;
        w.changes.push_back("removed automation '" + name + "'");
        w.automations_changed = true;
    }
    if (edited) w.set_definition(def);
}

void replace_automations(Working& w, const std::string& section) {
    core::warn_if_failed(log(), "failed to delete agent workflows", db::delete_agent_workflows(w.store, w.id));
    core::warn_if_failed(log(), "failed to delete agent schedules",
                         db::delete_agent_cron_jobs(w.store, w.id, "agent_workflow"));
    json def = definition_object(w.definition);
    const json workflows = json::parse(section, nullptr, false);
    w.automations_changed = true;
    if (!workflows.is_object() || workflows.empty()) {
        def.erase("workflows");
        w.set_definition(def);
        w.changes.push_back("removed all automations");
        return;
    }
    def["workflows"] = workflows;
    w.set_definition(def);
    if (auto config = w.register_definition(w.definition))
        w.changes.push_back("replaced all automations (" + std::to_string(config->workflows.size()) + " total)");
}

void add_automations(Working& w, const std::string& section) {
    const json workflows = json::parse(section, nullptr, false);
    if (!workflows.is_object()) return;
    if (auto fragment = w.register_definition(json{{"workflows", workflows}}.dump())) {
        std::string names;
        for (const auto& [name, binding] : fragment->workflows) names += (names.empty() ? "" : ", ") + name;
        w.changes.push_back("added automations: " + names);
        w.automations_changed = true;
    }
    json def = definition_object(w.definition);
    json merged = def.contains("workflows") && def["workflows"].is_object() ? def["workflows"] : json::object();
    for (const auto& [name, binding] : workflows.items()) merged[name] = binding;
    def["workflows"] = std::move(merged);
    w.set_definition(def);
}

}  // namespace

std::expected<tools::UpdatedRegistryAgent, std::string> AgentRegistryService::update(const tools::RegistryUpdate& u) {
    if (!parts_.store || !parts_.agents.loader) return std::unexpected(std::string("Agent registry not configured"));
    const db::Store& store = *parts_.store;
    auto found = tools::find_agent_row(store, u.name);
    if (!found) return std::unexpected("Failed to query agents: " + found.error().to_string());
    if (!*found)
        return std::unexpected("Agent '" + u.name +
                               "' not found. Use agent(resource: \"registry\", action: \"list\") to see available agents.");
    const db::AgentRow row = **found;
    Working w{store, parts_.agents.loader->user_dir(), row.id, row.name, row.description, row.agent_md, row.frontmatter,
              {}, false};

    if (u.new_name && !u.new_name->empty() && *u.new_name != w.name)
        if (auto refusal = rename(w, *u.new_name)) return std::unexpected(*refusal);
    if (u.description && !u.description->empty()) {
        w.description = *u.description;
        w.changes.push_back("description updated");
    }
    if (u.agent_md && !u.agent_md->empty()) {
        w.agent_md = *u.agent_md;
        w.write_file("AGENT.md", w.agent_md);
        w.changes.push_back("persona (AGENT.md) updated");
    }
    if (u.input_values) {
        if (auto r = db::set_agent_input_values(store, w.id, *u.input_values))
            w.changes.push_back("input values updated");
        else
            w.changes.push_back("failed to update input values: " + r.error().to_string());
    }
    if (u.inputs) {
        json def = definition_object(w.definition);
        def["inputs"] = json::parse(*u.inputs, nullptr, false);
        w.set_definition(def);
        w.changes.push_back("input field schema updated");
    }
    if (u.toggle) {
        if (auto r = db::toggle_agent_workflow(store, w.id, *u.toggle)) {
            w.changes.push_back("automation '" + *u.toggle + "' " + (*r ? "enabled" : "disabled"));
            w.automations_changed = true;
        } else {
            w.changes.push_back("failed to toggle '" + *u.toggle + "': " + r.error().to_string());
        }
    }
    if (u.edit) edit_automation(w, *u.edit);
    if (!u.remove.empty()) remove_automations(w, u.remove);
    if (u.replace_all) replace_automations(w, *u.replace_all);
    if (u.add) add_automations(w, *u.add);

    if (auto r = tools::write_agent_texts(store, row, w.name, w.description, w.agent_md, w.definition); !r)
        return std::unexpected("Failed to update agent in DB: " + r.error().to_string());

    if (parts_.agents.active) {
        auto lock = parts_.agents.active->lifecycle_lock(w.id);
        std::lock_guard lk(*lock);
        auto agents = parts_.agents.active->agents.write();
        if (auto it = agents->find(w.id); it != agents->end()) {
            it->second.name = w.name;
            it->second.agent_md = w.agent_md;
            if (w.automations_changed) it->second.config = read_config(w.definition);
            w.changes.push_back("live agent updated");
        }
    }
    return tools::UpdatedRegistryAgent{w.id, w.name, std::move(w.changes)};
}

}  // namespace orvo::server
