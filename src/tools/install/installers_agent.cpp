#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "core/log.h"
#include "db/agent_queries.h"
#include "db/agent_workflow_queries.h"
#include "tools/install/agent_artifact.h"
#include "tools/install/agent_setup.h"
#include "tools/install/artifact_lookup.h"
#include "tools/install/dep_cascade.h"
#include "tools/install/deps_extract.h"
#include "tools/install/install_paths.h"
#include "tools/install/install_tasks.h"
#include "tools/install/installers.h"

namespace orvo::tools {
namespace fs = std::filesystem;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::codes");
    return logger;
}

// The install an earlier one recorded (its version folder, or an older
// record of the agent's folder itself), when it is one of the installed
// agents' folders and not the one just published.
void remove_old_folder(const fs::path& root, const std::optional<std::string>& recorded, const fs::path& current) {
    if (!recorded || recorded->empty()) return;
    const fs::path agents = (root / "agents").lexically_normal();
    fs::path old = fs::path(*recorded).lexically_normal();
    if (old.parent_path().parent_path() == agents) old = old.parent_path();
    auto expected = child_path(agents, old.filename().string(), "agent folder");
    if (!expected || *expected != old || old == current.lexically_normal()) return;
    std::error_code ec;
    fs::remove_all(old, ec);
    if (ec) log().warn("failed to remove the earlier agent folder", {{"dir", old}, {"error", ec.message()}});
}

// The references the definition names, installed in the background.
void start_agent_dependencies(const InstallServices& services, const std::string& name,
                              const std::optional<std::string>& definition) {
    log().info("cascade: checking for deps", {{"agent", name}, {"has_type_config", definition.has_value()}});
    if (!definition || definition->empty()) return;
    auto refs = extract_deps(*definition);
    log().info("cascade: extracted deps", {{"agent", name}, {"dep_count", refs.size()}});
    if (refs.empty()) return;
    run_in_background(services, "agent dependencies", [refs = std::move(refs), name](const InstallServices& services) {
        std::set<std::string> seen;
        (void)start_dependency_cascade(services, refs, seen);
        log().info("cascade: background dep resolution complete", {{"agent", name}});
    });
}

}  // namespace

std::expected<InstallOutcome, InstallError> install_agent_from_code(const InstallServices& services,
                                                                    std::string_view code) {
    auto client = linked_cloud_client(services);
    if (!client) return std::unexpected(client.error());
    auto found = redeem_or_find(**client, code,
                                {.type = "agent",
                                 .list_key = "skills",
                                 .installer = "install_agent",
                                 .redeem_warning = "redeem failed, attempting to look up artifact by code"});
    if (!found) return std::unexpected(found.error());
    return install_marketplace_agent(services, **client, found->id, found->name, code);
}

std::expected<InstallOutcome, InstallError> install_marketplace_agent(const InstallServices& services,
                                                                      const comm::CloudClient& client,
                                                                      const std::string& id, const std::string& name,
                                                                      std::string_view kind) {
    auto root = orvo_root_of(services);
    if (!root) return std::unexpected(root.error().after("install agent '" + name + "': "));

    // The new version is put in place first; only then does the earlier
    // install give way, so a failed download leaves it working.
    auto earlier = db::get_agent(*services.store, id);
    const std::optional<db::AgentRow> old = earlier && *earlier ? std::optional(**earlier) : std::nullopt;
    auto installed = install_agent_artifact(client, *services.store, *root, id, name, kind);
    if (!installed) {
        log().warn("failed to persist agent artifact after redeem",
                   {{"agent", id}, {"error", installed.error().message()}});
        return std::unexpected(installed.error().after("install agent '" + name + "': "));
    }
    return take_agent_into_use(services, *root, id, name,
                               old ? std::optional(EarlierAgent{old->qapp_path}) : std::nullopt, *installed);
}

InstallOutcome take_agent_into_use(const InstallServices& services, const fs::path& root, const std::string& id,
                                   const std::string& name, const std::optional<EarlierAgent>& old,
                                   const InstalledAgent& installed) {
    if (old) {
        log().info("clean reinstall: removing existing agent before re-install", {{"agent", name}, {"id", id}});
        if (services.agents.stop) services.agents.stop(id);
        if (auto r = db::delete_agent_workflows(*services.store, id); !r)
            log().warn("failed to remove the earlier bindings", {{"agent", name}, {"error", r.error().to_string()}});
        remove_old_folder(root, old->qapp_path, installed.folder);
    }

    on_agent_installed(services, id, name, installed.version);
    start_agent_dependencies(services, name, installed.type_config);

    const std::size_t needs = services.agents.setup_needs ? services.agents.setup_needs(id) : 0;
    const bool needs_auth = needs > 0;
    if (needs_auth) {
        log().info("agent install: plugins need auth (deferring activation)", {{"agent", name}, {"plugins", needs}});
    } else {
        if (services.agents.activate) services.agents.activate(id);
        register_agent_in_kinn(services, id);
    }
    return InstallOutcome{.message = "Installed agent: " + name,
                          .artifact_name = name,
                          .artifact_id = id,
                          .needs_auth = needs_auth};
}

std::expected<InstallOutcome, InstallError> install_app_from_code(const InstallServices& services,
                                                                  std::string_view code) {
    auto agent = install_agent_from_code(services, code);
    if (!agent) return agent;
    if (services.agents.refresh_apps) services.agents.refresh_apps();
    const std::string name = agent->artifact_name.value_or("unknown");
    return InstallOutcome{.message = "Installed app: " + name,
                          .artifact_name = agent->artifact_name,
                          .artifact_id = agent->artifact_id,
                          .needs_auth = false};
}

}  // namespace orvo::tools
