#include "server/agents/agents_startup.h"

#include <set>
#include <system_error>

#include "agent/definitions/active_agents.h"
#include "agent/definitions/agent_loader.h"
#include "agent/definitions/skill_dependencies.h"
#include "core/log.h"
#include "core/log_result.h"
#include "db/agent_queries.h"
#include "server/agents/agent_activation.h"
#include "server/agents/agent_registry_service.h"
#include "server/agents/agent_row_sync.h"
#include "server/workflows/binding_sync.h"
#include "tools/registry.h"
#include "tools/skills/loader.h"

namespace orvo::server {

namespace fs = std::filesystem;

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server");
    return l;
}

// Empty folders directly inside the installed agents folder are debris of
// installs that failed; the user folder is never swept.
void sweep_empty_agent_dirs(const fs::path& installed) {
    std::error_code ec;
    for (fs::directory_iterator it(installed, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code dec;
        if (!it->is_directory(dec) || it->is_symlink(dec)) continue;
        fs::directory_iterator inner(it->path(), dec);
        if (dec || inner != fs::directory_iterator()) continue;
        if (fs::remove(it->path(), dec)) {
            log().error(
                "removed EMPTY agent directory — debris from a failed install (the agent was never actually "
                "installed); reinstall it from the marketplace",
                {{"dir", it->path().string()}});
        } else {
            log().warn("failed to remove empty agent directory",
                       {{"dir", it->path().string()}, {"error", dec.message()}});
        }
    }
}

void remove_staging(const fs::path& staging) {
    std::error_code ec;
    if (!fs::is_directory(staging, ec) || fs::is_symlink(fs::symlink_status(staging, ec))) return;
    fs::remove_all(staging, ec);
    if (ec) {
        log().warn("failed to remove leftover install staging directory",
                   {{"dir", staging.string()}, {"error", ec.message()}});
    } else {
        log().warn("removed leftover install staging directory (install was interrupted mid-flight)",
                   {{"dir", staging.string()}});
    }
}

// The key of a loaded agent: its id, else its name.
std::string sync_key(const agent::LoadedAgent& a) {
    const std::string id = a.agent_id();
    return id.empty() ? a.def.name : id;
}

struct SyncCounts {
    int synced = 0;
    int created = 0;
    std::vector<NewAgentDefinition> created_definitions;
};

// The id of the row the agent was synced into; none when it could not be created.
std::optional<std::string> sync_one(const db::Store& store, const agent::LoadedAgent& a, SyncCounts& counts) {
    std::optional<db::AgentRow> row = find_agent_row(store, a);
    std::string target;
    if (row) {
        store_agent_content(store, *row, a);
        ++counts.synced;
        target = row->id;
    } else {
        const std::string key = sync_key(a);
        auto made = db::create_agent(store, key, a.from_user_folder ? "user" : "installed", a.def.name,
                                     a.def.description, a.agent_md_text, a.agent_json_text, std::nullopt,
                                     std::nullopt);
        if (!made) return std::nullopt;
        if (key == db::k_primary_agent_id)
            core::warn_if_failed(log(), "failed to expose primary agent", db::set_agent_kinn_exposed(store, key, true));
        ++counts.created;
        if (!a.agent_json_text.empty()) counts.created_definitions.push_back({key, a.agent_json_text});
        target = key;
    }
    store_agent_app_info(store, target, a);
    // 7.5: the bindings of its definition become the target's agent_workflows rows.
    if (a.agent_config) sync_agent_workflow_bindings(store, target, a.agent_config->workflows);
    return target;
}

}  // namespace

Agents start_agents(std::shared_ptr<db::Store> store_handle, const fs::path& data_dir,
                    std::shared_ptr<agent::ActiveAgents> active) {
    Agents out{nullptr, active ? std::move(active) : std::make_shared<agent::ActiveAgents>()};
    const fs::path installed = data_dir / "orvo" / "agents";
    const fs::path user = data_dir / "user" / "agents";

    // 1-4: the loader, the debris of failed installs, the load.
    auto loader = std::make_shared<agent::AgentLoader>(installed, user);
    loader->set_builtin(agent::builtin_agents());
    out.loader = loader;
    sweep_empty_agent_dirs(installed);
    remove_staging(data_dir / "orvo" / ".staging");
    loader->load_agents_from_filesystem();
    // 5: the agents-directory watcher comes with its subsystem.
    // 6: the caller gives the tool registry's agent slot the loader.
    if (!store_handle) return out;
    const db::Store& store = *store_handle;

    // 7: disk to database.
    const auto loaded = loader->list_loaded_agents();
    // 8 then switches off the rows whose agent is gone from disk. A row the
    // sync matched by name keeps its own id, so it counts as present too
    // (else an agent on disk would be switched off at every start).
    SyncCounts counts;
    std::set<std::string> keys;
    for (const auto& a : loaded) {
        keys.insert(sync_key(a));
        if (auto target = sync_one(store, a, counts)) keys.insert(*target);
    }

    // 8: rows whose agent is gone from disk are switched off, never deleted.
    if (auto rows = db::list_agents(store, 1000)) {
        int deactivated = 0;
        for (const auto& row : *rows) {
            if (keys.contains(row.id) || row.is_enabled == 0) continue;
            if (auto r = db::set_agent_enabled(store, row.id, false); r) {
                ++deactivated;
                log().info("deactivated orphan agent missing from filesystem (data preserved)",
                           {{"id", row.id}, {"name", row.name}});
            } else {
                log().warn("failed to deactivate orphan agent", {{"id", row.id}, {"error", r.error().to_string()}});
            }
        }
        if (deactivated > 0) {
            log().info("deactivated orphan agents missing from filesystem", {{"deactivated", deactivated}});
        }
    }
    out.created = std::move(counts.created_definitions);
    // 9
    if (counts.synced > 0 || counts.created > 0) {
        log().info("synced agent content from filesystem to DB",
                   {{"synced", counts.synced}, {"created", counts.created}});
    }
    // 10-11: the worker registry and the workers come with their subsystem.
    // 12: the enabled rows become the active agents, each through the one
    // activation (before any worker, app or client is there to follow it).
    auto rows = db::list_agents(store, 1000);
    if (!rows) return out;
    const AgentActivation activation({.store = store_handle, .active = out.active});
    for (const auto& row : *rows) {
        if (row.is_enabled == 0) continue;
        if (auto done = activation.activate(row.id, agent::ActivationMode::restore); !done)
            log().warn("failed to restore active agent", {{"id", row.id}, {"error", done.error().to_string()}});
    }
    const std::size_t count = out.active->agents.read()->size();
    if (count > 0) log().info("restored active agents from DB", {{"count", count}});
    return out;
}

StartedAgents bring_up_agents(AgentStartParts parts) {
    auto agents = start_agents(parts.store, parts.data_dir, std::move(parts.active));
    // The tools reach the agents through the tool registry's slot.
    if (parts.tools) parts.tools->set_agent_directory(agents.loader);
    StartedAgents out{{std::move(agents.loader), std::move(agents.active)}, std::move(agents.created)};
    // 13: agents whose declared skills are not loaded run degraded.
    if (parts.skill_loader && out.agents.active)
        agent::check_agent_skill_dependencies(*out.agents.active, *parts.skill_loader);
    if (parts.registry_slot && parts.store)
        parts.registry_slot->set(
            std::make_shared<AgentRegistryService>(AgentRegistryParts{parts.store, out.agents, parts.hub}));
    return out;
}

}  // namespace orvo::server
