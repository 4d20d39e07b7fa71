/*
 * Carries out one pending artifact update and reports how it went. apply_artifact_update hands the
 * row to update_artifact, which picks a route by artifact type and answers with an error text or,
 * on success, nothing. Success is stored as the new local version and a history entry, then
 * announced; a failure goes through report_artifact_update_failure, which keeps the update
 * pending. Skills are replaced here with their old folder held in reserve, while plugins, agents,
 * apps and connectors go to an updater from the services or, without one, to their installer.
 */
#include "tools/install/updates_apply.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/random.h"
#include "db/agent_queries.h"
#include "db/plugin_queries.h"
#include "tools/install/agent_setup.h"
#include "tools/install/installers.h"
#include "tools/install/skill_artifact.h"
#include "tools/skills/loader.h"
#include "wire/answers.h"

namespace orvo::tools {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::artifact_updates");
    return logger;
}

// A missing key and a value that is not a string both give an empty string, which callers read as
// "not known".
std::string manifest_text(const json& manifest, const char* key) {
    auto it = manifest.find(key);
    return it != manifest.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What an update needs to repeat the earlier install. The name and code stay empty when the
// manifest is missing, broken or lacks them.
struct InstalledSkill {
    fs::path dir;
    std::string name;  // the name its manifest gave
    std::string code;  // the install code it came from
};

// The folder of the marketplace skill with that artifact id: its
// .artifact_id, else its manifest.json "id".
std::optional<InstalledSkill> find_installed_skill(const fs::path& root, std::string_view artifact_id) {
    std::error_code ec;
    // Errors go into `ec` instead of being thrown: a skills root that does not exist gives no
    // passes and so no match, and a failing step ends the search.
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Names starting with a dot are passed over, which includes folders that update_skill has
        // set aside and could not remove.
        if (!it->is_directory(ec) || it->path().filename().string().starts_with('.')) continue;
        auto marker = core::read_file(it->path() / ".artifact_id");
        auto text = core::read_file(it->path() / "manifest.json");
        const json manifest = text ? json::parse(*text, nullptr, false) : json();
        // The marker is compared whole, without trimming, so the file must hold exactly the id, as
        // record_installed_skill writes it. A broken manifest does not stop the marker from
        // matching.
        const bool mine = (marker && *marker == artifact_id) ||
                          (manifest.is_object() && manifest_text(manifest, "id") == artifact_id);
        if (!mine) continue;
        InstalledSkill found{.dir = it->path()};
        if (manifest.is_object()) {
            found.name = manifest_text(manifest, "name");
            found.code = manifest_text(manifest, "code");
        }
        return found;
    }
    return std::nullopt;
}

// A path that does not exist is no error for remove_all, so this can be called without checking
// first; a real failure is only logged.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    if (ec) log().warn("could not remove a skill folder", {{"path", p}, {"error", ec.message()}});
}

// The skill installed again under the name and code it was installed with;
// its old folder set aside meanwhile and put back when that fails, removed
// (with its older versions) when it succeeds.
std::optional<std::string> update_skill(const ArtifactUpdateServices& services, const comm::CloudClient& client,
                                        const db::ArtifactUpdatePref& row) {
    const InstallServices& s = services.install;
    // Finding nothing is not an error: the skill is then installed fresh, named after the row or,
    // failing that, its artifact id, and there is nothing to set aside.
    auto installed = find_installed_skill(s.skills_root, row.artifact_id);
    std::string name = row.name.value_or(row.artifact_id);
    std::string code;
    std::optional<fs::path> aside;
    if (installed) {
        // The installed manifest's name wins over the row's, because install_skill_artifact falls
        // back on the name for the folder when the cloud gives no slug.
        if (!installed->name.empty()) name = installed->name;
        code = installed->code;
        // The reserve name stays in the same parent folder, so a plain rename gets there and back:
        // "web-search" becomes ".web-search.update-" plus random hex digits, which keeps it apart
        // from leftovers of earlier updates.
        aside = installed->dir.parent_path() /
                ("." + installed->dir.filename().string() + ".update-" + core::random_hex(8));
        std::error_code ec;
        fs::rename(installed->dir, *aside, ec);
        // Nothing has changed yet at this point, so the update can stop without anything to
        // restore.
        if (ec) return "set the installed skill aside: " + ec.message();
    }
    auto dir = install_skill_artifact(client, s.skills_root, row.artifact_id, name, code);
    if (!dir) {
        if (aside) {
            // Whatever the failed install wrote where the old folder was goes first.
            remove_quietly(installed->dir);
            std::error_code ec;
            fs::rename(*aside, installed->dir, ec);
            // If the move back fails, the old skill still exists under its reserve name, and the
            // log gives that path so it can be restored by hand.
            if (ec)
                log().warn("could not put the installed skill back",
                           {{"path", installed->dir}, {"kept", *aside}, {"error", ec.message()}});
        }
        return dir.error().message();
    }
    // The old copy goes only once the new one is fully written. Recording and reloading come last,
    // so the loader reads the new files.
    if (aside) remove_quietly(*aside);
    record_installed_skill(*s.store, row.artifact_id, *dir);
    if (s.skills) s.skills->reload();
    return std::nullopt;
}

// Turns the result round into this code's convention: a value is the error text, and nullopt means
// the update succeeded.
std::optional<std::string> error_of(const std::expected<void, InstallError>& done) {
    if (!done) return done.error().message();
    return std::nullopt;
}

// The given updater of a kind, else its installer run again.
std::optional<std::string> run_updater(const ArtifactUpdater& updater, std::string_view id, std::string_view name,
                                       const std::function<std::expected<void, InstallError>()>& installer) {
    // Only one of the two runs. An updater that is set replaces the installer entirely, including
    // whatever else the installer's lambda does after installing.
    return error_of(updater ? updater(id, name) : installer());
}

// An install that returns without an error is not enough for an update to count: a connector with
// no MCP config is reported as not found, and one whose config yielded no stored server as invalid
// input.
std::expected<void, InstallError> update_connector(const InstallServices& services, const comm::CloudClient& client,
                                                   const std::string& id) {
    auto servers = install_connector_artifact(services, client, id);
    if (!servers) return std::unexpected(servers.error());
    if (!servers->has_config) return std::unexpected(InstallError::not_found("connector " + id + " has no MCP config"));
    if (servers->stored == 0)
        return std::unexpected(InstallError::invalid_input("connector config has no valid MCP servers"));
    return {};
}

// Returns the error text or nullopt. The type must match exactly, and an unknown one gives an
// error text, so such a row ends up reported as failed instead of being passed over.
std::optional<std::string> update_artifact(const ArtifactUpdateServices& services, const comm::CloudClient& client,
                                           const db::ArtifactUpdatePref& row) {
    const auto& type = row.artifact_type;
    const InstallServices& install = services.install;
    const db::Store& store = *install.store;
    const std::string& id = row.artifact_id;
    if (type == "skill") return update_skill(services, client, row);
    if (type == "plugin") {
        // The id serves as the name unless a registered plugin has it as its slug; failing to list
        // the plugins leaves the id in use and does not stop the update.
        std::string name = id;
        if (auto plugins = db::list_registered_plugins(store))
            for (const auto& p : *plugins)
                if (p.slug == id) name = p.name;
        return run_updater(services.updaters.plugin, id, name,
                           [&] { return install_plugin_artifact(install, client, id, name); });
    }
    // An app is an agent whose package ships a sidecar: the same update,
    // then the installed apps' values refreshed (its sidecar is relaunched
    // once the update is recorded).
    if (type == "agent" || type == "app") {
        auto agent = db::get_agent(store, id);
        // Two different failures: the query itself went wrong, or it ran and found no such agent.
        // In both cases nothing is installed.
        if (!agent) return agent.error().to_string();
        if (!*agent) return "agent " + id + " not found";
        // Copied before the install starts, so the name and kind passed to it are those of the
        // agent as it stood before the update.
        const db::AgentRow old = **agent;
        return run_updater(services.updaters.agent, id, old.name, [&]() -> std::expected<void, InstallError> {
            // The install reuses the old name and kind, with an empty kind when none was stored.
            // The refresh of the apps and the "agent.updated" event follow only a successful
            // install, and only on this route: an updater given in the services has to see to them
            // itself.
            auto installed = install_marketplace_agent(install, client, id, old.name, old.kind.value_or(""));
            if (!installed) return std::unexpected(installed.error());
            if (type == "app" && install.agents.refresh_apps) install.agents.refresh_apps();
            publish_install_event(install, "agent.updated", "update:agent:" + id,
                                  json{{"agent_id", id}, {"version", row.remote_version}});
            return {};
        });
    }
    if (type == "connector")
        return run_updater(services.updaters.connector, id, row.name.value_or(id),
                           [&] { return update_connector(install, client, id); });
    return "updates for '" + type + "' artifacts aren't supported yet";
}

// The event callback is optional; without one the frame is dropped and the update goes on as
// usual.
void send(const InstallServices& services, std::string_view type, const json& data) {
    if (services.events) services.events(type, data);
}

}  // namespace

// The outcome is not returned to the caller: it is found in the database, the frames sent and the
// log. Of the two frames, "artifact_update_applied" and "artifact_update_failed", one call sends
// at most one.
void apply_artifact_update(const ArtifactUpdateServices& services, const comm::CloudClient& client,
                           const db::ArtifactUpdatePref& row) {
    const db::Store& store = *services.install.store;
    std::optional<std::string> error;
    try {
        error = update_artifact(services, client, row);
    } catch (const std::exception& e) {
        // An exception from an updater or installer becomes an ordinary failure text, so the row
        // is still kept pending and its failure recorded.
        error = std::string("update failed: ") + e.what();
    }
    // The name and detail are views into `row` and `error`, so the entry must be stored while both
    // are alive and unchanged.
    const db::ArtifactUpdateHistoryEntry history{.artifact_id = row.artifact_id,
                                                 .artifact_type = row.artifact_type,
                                                 .name = row.name ? std::string_view(*row.name) : std::string_view(),
                                                 .from_version = row.local_version,
                                                 .to_version = row.remote_version,
                                                 .status = error ? "failed" : "applied",
                                                 .detail = error ? std::string_view(*error) : std::string_view()};
    if (!error) {
        // The version stored is the one the update was offered for. For a skill this replaces the
        // value update_skill has just recorded from the manifest, which is "1.0.0" when the
        // manifest gives none. A failed write here is logged and does not turn the update into a
        // failure.
        core::warn_if_failed(log(), "failed to record the updated version",
                             db::record_artifact_local_version(store, row.artifact_id, row.artifact_type,
                                                               row.remote_version));
        core::warn_if_failed(log(), "failed to record the update history",
                             db::insert_artifact_update_history(store, history));
        // Sent after the database writes, so a listener that asks for the version on this frame
        // can already find the new one.
        send(services.install, "artifact_update_applied",
             json(wire::answers::ArtifactUpdateAppliedFrameData{
                 .id = row.artifact_id, .type = row.artifact_type, .version = row.remote_version}));
        log().info("applied artifact update", {{"artifact", row.artifact_id}, {"version", row.remote_version}});
        // Called last, with the new version and history already written, or their failure logged;
        // the callback may be unset.
        if ((row.artifact_type == "agent" || row.artifact_type == "app") && services.agent_updated)
            services.agent_updated(row.artifact_id);
        return;
    }
    report_artifact_update_failure(services, row, *error);
}

// Needs only the row and an error text, not a preceding attempt, so a failure met before the
// update could start can be reported in the same way.
void report_artifact_update_failure(const ArtifactUpdateServices& services, const db::ArtifactUpdatePref& row,
                                    const std::string& error) {
    const db::Store& store = *services.install.store;
    const db::ArtifactUpdateHistoryEntry history{.artifact_id = row.artifact_id,
                                                 .artifact_type = row.artifact_type,
                                                 .name = row.name ? std::string_view(*row.name) : std::string_view(),
                                                 .from_version = row.local_version,
                                                 .to_version = row.remote_version,
                                                 .status = "failed",
                                                 .detail = error};
    // Marking the update available again is what lets it be tried later. The steps do not depend
    // on each other: if this write fails, the history entry, the frame and the log line still
    // follow.
    core::warn_if_failed(log(), "failed to keep the update pending",
                         db::mark_artifact_update_available(store, row.artifact_id, row.artifact_type));
    core::warn_if_failed(log(), "failed to record the update history", db::insert_artifact_update_history(store, history));
    send(services.install, "artifact_update_failed",
         json(wire::answers::ArtifactUpdateFailedFrameData{
             .id = row.artifact_id, .type = row.artifact_type, .error = error}));
    log().warn("failed to apply artifact update", {{"artifact", row.artifact_id}, {"error", error}});
}

}  // namespace orvo::tools
