/*
 * Keeps four places in step for an agent: its database row, its folder, its automations (bindings
 * and scheduled tasks) and its entry in the map of active agents. Creating and activating first
 * settle the row, whose id the other three hang on; removing drops the active entry, then the
 * automations, then the row, and the folder last. Methods here that change an active entry hold
 * that agent's lifecycle lock first and take the map's write lock inside it. Store, loader and
 * active map may each be absent, and each method checks for those it needs. Secondary failures are
 * mostly logged, while those that decide the outcome are returned.
 */
#include "server/agents/agent_registry_service.h"

#include <nlohmann/json.hpp>

#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_activation.h"
#include "agent/definitions/agent_loader.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/text.h"
#include "core/uuid.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "db/cron_queries.h"
#include "server/agents/agent_activation.h"
#include "server/agents/agent_automations.h"
#include "server/agents/agent_folder.h"
#include "server/runs/event_hub.h"

namespace orvo::server {
namespace {

using nlohmann::json;
using types::Result;

const core::Logger& log() {
    static const core::Logger l("orvo_server::agent_registry");
    return l;
}

// Flattens a loaded agent into the tool's own type. The id may come out empty, which settle_row
// takes as a sign to go by name.
tools::RegistryAgent registry_agent(const agent::LoadedAgent& a) {
    tools::RegistryAgent r;
    r.id = a.agent_id();
    r.name = a.def.name;
    r.description = a.def.description;
    r.agent_md = a.def.body;
    r.version = a.manifest_version;
    r.config = a.agent_config;
    r.user = a.from_user_folder;
    r.folder = a.folder;
    return r;
}

// The agent's row: by its own id, else by its name; created when it has
// neither (with the loader's id when it has one, so the loader and the row
// agree at the next start).
Result<db::AgentRow> settle_row(const db::Store& store, const tools::RegistryAgent& agent) {
    if (!agent.id.empty()) {
        auto by_id = db::get_agent(store, agent.id);
        // A failed lookup is returned and not read as "no such row", which would lead to a second
        // row for the same agent.
        if (!by_id) return std::unexpected(by_id.error());
        if (*by_id) return **by_id;
    }
    auto by_name = db::get_agent_by_name(store, agent.name);
    if (!by_name) return std::unexpected(by_name.error());
    // The row found counts only when its name equals the wanted one exactly, so an agent is not
    // tied to a row with a merely similar name.
    if (*by_name && (*by_name)->name == agent.name) return **by_name;
    const std::string id = agent.id.empty() ? core::new_uuid_v4() : agent.id;
    const std::string definition = agent.config ? qapp::agent::write_agent_config_json(*agent.config) : "{}";
    auto row = db::create_agent(store, id, std::nullopt, agent.name, agent.description, agent.agent_md, definition,
                                std::nullopt, std::nullopt);
    if (!row) {
        log().warn("failed to create DB entry for agent", {{"name", agent.name}, {"error", row.error().to_string()}});
        return std::unexpected(row.error());
    }
    // Only an existing folder from the user's area is recorded. own_folder reads this path back
    // later, before it asks the loader.
    if (!agent.folder.empty() && agent.user) {
        std::error_code ec;
        if (std::filesystem::is_directory(agent.folder, ec))
            core::warn_if_failed(log(), "failed to record agent folder", db::set_agent_qapp_path(store, id, agent.folder.string()));
    }
    // This row was made before the folder was recorded and need not show it; the caller uses only
    // its id.
    return row;
}

}  // namespace

// Made afresh for each call from the shared parts. It is given the hub but no workers.
AgentActivation AgentRegistryService::activation() const {
    return AgentActivation({.store = parts_.store, .active = parts_.agents.active, .hub = parts_.hub});
}

std::vector<tools::RegistryAgent> AgentRegistryService::loaded_agents() const {
    std::vector<tools::RegistryAgent> out;
    if (!parts_.agents.loader) return out;
    for (const auto& a : parts_.agents.loader->list_loaded_agents()) out.push_back(registry_agent(a));
    return out;
}

// An unknown key and a missing loader both give nothing.
std::optional<tools::RegistryAgent> AgentRegistryService::loaded_agent(std::string_view key) const {
    if (!parts_.agents.loader) return std::nullopt;
    auto a = parts_.agents.loader->get_loaded_agent(key);
    if (!a) return std::nullopt;
    return registry_agent(*a);
}

std::vector<tools::LoadedAgentView> AgentRegistryService::active_agents() const {
    std::vector<tools::LoadedAgentView> out;
    if (!parts_.agents.active) return out;
    // The read guard stays held for the whole loop, so the views are copies of one consistent
    // state of the map.
    auto agents = parts_.agents.active->agents.read();
    for (const auto& [id, a] : *agents) {
        tools::LoadedAgentView v{id, a.name, a.agent_md, {}, {}};
        if (a.config) {
            v.skills = a.config->skills;
            v.plugins = a.config->requires_.plugins;
        }
        out.push_back(std::move(v));
    }
    return out;
}

// Settles the row, activates it, then registers its workflows, and returns the row's id. That id
// can differ from the one passed in when the row was found by name.
Result<std::string> AgentRegistryService::activate(const tools::RegistryAgent& agent) {
    if (!parts_.store) return std::unexpected(types::CoreError::database("no database"));
    auto row = settle_row(*parts_.store, agent);
    if (!row) return std::unexpected(row.error());
    auto activated = activation().activate(row->id);
    if (!activated) return std::unexpected(activated.error());
    // Registered only after the activation succeeded, so a failed one adds no schedules for an
    // agent that is not running.
    if (agent.config) register_agent_workflows(*parts_.store, row->id, agent.config->workflows);
    return row->id;
}

// Makes a new agent in a fixed order: row, folder, workflows, activation. The row comes first so
// that its id can go into the folder's writing; if the folder or its AGENT.md does not come about,
// the row is deleted again.
std::expected<std::string, std::string> AgentRegistryService::create(const tools::NewRegistryAgent& agent) {
    if (!parts_.store || !parts_.agents.loader) return std::unexpected(std::string("Agent registry not configured"));
    const std::filesystem::path user_dir = parts_.agents.loader->user_dir();
    const std::filesystem::path folder = user_dir / std::filesystem::path(agent.name);
    std::error_code ec;
    // symlink_status looks at the name itself and not at a link's target, so even a dangling link
    // counts as taken.
    if (std::filesystem::exists(std::filesystem::symlink_status(folder, ec)))
        return std::unexpected("Agent '" + agent.name + "' already exists at " + folder.string());
    const std::string id = core::new_uuid_v4();
    const std::string definition = agent.definition.value_or("{}");
    if (auto row = db::create_agent(*parts_.store, id, std::nullopt, agent.name, agent.description, agent.agent_md,
                                    definition, std::nullopt, std::nullopt);
        !row)
        log().warn("failed to create DB entry for agent", {{"name", agent.name}, {"error", row.error().to_string()}});
    auto written = write_agent_folder(*parts_.store, user_dir,
                                      {.id = id,
                                       .name = agent.name,
                                       .description = agent.description,
                                       .agent_md = agent.agent_md,
                                       .agent_json = definition});
    if (!written) {
        core::warn_if_failed(log(), "failed to remove agent row", db::delete_agent(*parts_.store, id));
        return std::unexpected("Failed to create directory: " + folder.string() + " could not be made");
    }
    // A returned folder is not enough: without its AGENT.md the creation is called off too.
    if (!std::filesystem::exists(*written / "AGENT.md", ec)) {
        core::warn_if_failed(log(), "failed to remove agent row", db::delete_agent(*parts_.store, id));
        return std::unexpected("Failed to write AGENT.md: " + (*written / "AGENT.md").string() + " could not be written");
    }
    if (agent.config) register_agent_workflows(*parts_.store, id, agent.config->workflows);
    // A failed activation does not undo the creation. Row and folder exist by now, so the id is
    // returned and the failure only logged.
    if (auto activated = activation().activate(id); !activated)
        log().warn("failed to activate created agent", {{"agent", id}, {"error", activated.error().to_string()}});
    return id;
}

// Three outcomes: an error when the lookup or the row's deletion fails, an empty optional when no
// agent has that name, and otherwise the deleted agent, with a folder error inside it if its files
// could not be removed.
std::expected<std::optional<tools::DeletedRegistryAgent>, tools::RegistryRemoveError> AgentRegistryService::remove(
    std::string_view name) {
    using Kind = tools::RegistryRemoveError::Kind;
    if (!parts_.store) return std::unexpected(tools::RegistryRemoveError{Kind::Lookup, "no database"});
    auto row = tools::find_agent_row(*parts_.store, name);
    if (!row) return std::unexpected(tools::RegistryRemoveError{Kind::Lookup, row.error().to_string()});
    if (!*row) return std::optional<tools::DeletedRegistryAgent>();
    // A copy, because the folder is worked out from these fields after the row is gone from the
    // database.
    const db::AgentRow agent = **row;
    // Declared before `held` on purpose: locals are destroyed in reverse order, so the mutex is
    // unlocked before the pointer that keeps it alive is let go.
    std::shared_ptr<std::mutex> lock;
    std::unique_lock<std::mutex> held;
    if (parts_.agents.active) {
        lock = parts_.agents.active->lifecycle_lock(agent.id);
        held = std::unique_lock<std::mutex>(*lock);
        parts_.agents.active->agents.write()->erase(agent.id);
    }
    // Schedules and bindings go before the row, so a task does not outlive its agent if the
    // deletion stops halfway. Failures here do not stop the removal.
    core::warn_if_failed(log(), "failed to delete agent schedules",
                         db::delete_agent_cron_jobs(*parts_.store, agent.id, "agent_workflow"));
    core::warn_if_failed(log(), "failed to delete agent workflows", db::delete_agent_workflows(*parts_.store, agent.id));
    // If the row stays, so does the folder: nothing on disk has been touched yet.
    if (auto r = db::delete_agent(*parts_.store, agent.id); !r)
        return std::unexpected(
            tools::RegistryRemoveError{Kind::Delete, "Failed to delete agent from DB: " + r.error().to_string()});
    tools::DeletedRegistryAgent out{agent.id, agent.name, std::nullopt};
    const std::filesystem::path folder = own_folder(agent);
    if (folder.empty() || !parts_.agents.loader) return out;
    // The path may come from a stored column and could point anywhere, so only a folder below one
    // of the two agents folders is deleted.
    if (!inside(parts_.agents.loader->user_dir(), folder) && !inside(parts_.agents.loader->installed_dir(), folder)) {
        log().warn("agent folder outside the agents folders kept", {{"agent", agent.id}, {"folder", folder.string()}});
        return out;
    }
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) return out;
    // remove_all does not follow links: if the folder is itself a link, the link goes and its
    // target stays.
    std::filesystem::remove_all(folder, ec);
    // Reported inside a successful answer, since the agent itself has already been deleted.
    if (ec) out.folder_error = folder.string() + ": " + ec.message();
    return out;
}

// The path recorded in the row wins; without one the loader is asked by lower-cased name. An empty
// path means that neither knows a folder.
std::filesystem::path AgentRegistryService::own_folder(const db::AgentRow& row) const {
    if (row.qapp_path && !row.qapp_path->empty()) return *row.qapp_path;
    if (parts_.agents.loader) {
        if (auto loaded = parts_.agents.loader->get_loaded_agent(core::lowercase_unicode(row.name)))
            return loaded->folder;
    }
    return {};
}

// The folder itself lies below `root`, not where a link in its place points.
bool AgentRegistryService::inside(const std::filesystem::path& root, const std::filesystem::path& folder) const {
    std::error_code ec;
    const auto r = std::filesystem::weakly_canonical(root, ec);
    // Only the parent is resolved and the last component is put back unresolved, so a link is
    // judged by where it lies.
    const auto f = std::filesystem::weakly_canonical(folder.parent_path(), ec) / folder.filename();
    auto rel = f.lexically_relative(r);
    // With root /a/agents, the folder /a/agents/x gives "x" and passes; /a/other/x gives
    // "../other/x" and fails; the root itself gives "." and fails, so it cannot be deleted as if
    // it were an agent. A root that cannot be resolved is empty and fails too.
    return !r.empty() && !rel.empty() && *rel.begin() != ".." && rel != ".";
}

tools::AgentFolderView AgentRegistryService::folder_of(const db::AgentRow& row) const {
    tools::AgentFolderView view{own_folder(row), false};
    if (!parts_.agents.loader) return view;
    if (view.path.empty()) {
        // The place where a user's agent of this name would lie; it need not exist.
        view.path = parts_.agents.loader->user_dir() / row.name;
        return view;
    }
    view.installed = inside(parts_.agents.loader->installed_dir(), view.path);
    return view;
}

// Deletes all bindings and workflow tasks of the agent before registering the given ones, so a
// binding dropped or renamed in the definition leaves nothing behind.
void AgentRegistryService::reregister_automations(std::string_view id,
                                               const std::map<std::string, qapp::agent::WorkflowBinding>& workflows) {
    if (!parts_.store) return;
    core::warn_if_failed(log(), "failed to delete agent schedules",
                         db::delete_agent_cron_jobs(*parts_.store, id, "agent_workflow"));
    core::warn_if_failed(log(), "failed to delete agent workflows", db::delete_agent_workflows(*parts_.store, id));
    register_agent_workflows(*parts_.store, id, workflows);
}

// Changes only an agent that is already active and returns false for any other; it does not load
// one.
bool AgentRegistryService::refresh_loaded(std::string_view id, const std::string& name, const std::string& agent_md,
                                          const std::string& definition) {
    if (!parts_.agents.active) return false;
    const std::string key(id);
    auto lock = parts_.agents.active->lifecycle_lock(key);
    std::lock_guard lk(*lock);
    auto agents = parts_.agents.active->agents.write();
    auto it = agents->find(key);
    if (it == agents->end()) return false;
    it->second.name = name;
    it->second.agent_md = agent_md;
    auto config = qapp::agent::parse_agent_config(definition);
    // A definition that does not parse clears the config instead of keeping the older one.
    it->second.config = config ? std::optional(std::move(*config)) : std::nullopt;
    return true;
}

// Expects `lower` in lower case already, since only the stored id and name are lowered for the
// comparison. The first match in map order is taken, by id or by name, and its name is returned.
std::optional<std::string> AgentRegistryService::deactivate(std::string_view lower) {
    if (!parts_.agents.active) return std::nullopt;
    std::string id;
    {
        // The read guard ends with this block. It must be gone before unload asks for the write
        // side of the same map, or this thread would wait for itself.
        auto agents = parts_.agents.active->agents.read();
        for (const auto& [key, a] : *agents) {
            if (core::lowercase_unicode(key) == lower || core::lowercase_unicode(a.name) == lower) {
                id = key;
                break;
            }
        }
    }
    if (id.empty()) return std::nullopt;
    return unload(id);
}

std::vector<std::string> AgentRegistryService::deactivate_all() {
    std::vector<std::string> ids, names;
    if (!parts_.agents.active) return names;
    {
        // The ids are copied first because unload erases from the map, which must not happen while
        // it is being walked or read-locked.
        auto agents = parts_.agents.active->agents.read();
        for (const auto& [id, a] : *agents) ids.push_back(id);
    }
    // An agent that another thread unloaded in the meantime gives no name and is left out of the
    // result.
    for (const auto& id : ids)
        if (auto name = unload(id)) names.push_back(std::move(*name));
    return names;
}

// Under the agent's lifecycle lock, like every activation and removal; the
// row keeps its switch.
std::optional<std::string> AgentRegistryService::unload(const std::string& id) {
    // The callers have checked that the active map exists; this method relies on it.
    auto lock = parts_.agents.active->lifecycle_lock(id);
    std::lock_guard lk(*lock);
    auto agents = parts_.agents.active->agents.write();
    auto it = agents->find(id);
    if (it == agents->end()) return std::nullopt;
    // The name is moved out before the erase destroys the entry.
    std::string name = std::move(it->second.name);
    agents->erase(it);
    return name;
}

}  // namespace orvo::server
