/*
 * Compares installed artifact versions with the marketplace's, kind by kind, and acts on what is
 * newer. check_artifact_updates is the way in: it needs a store, reads the settings, makes a cloud
 * client, then runs a checker for each kind switched on. The checkers write their finds to the
 * tracking rows and append them to one shared list, which feeds the announcement. notify_pending
 * and apply_automatic do not use that list but read the available rows back from the store, so the
 * recording has to come before both. applies_unasked splits those rows between the two.
 */
#include "tools/install/updates_check.h"

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "comm/marketplace/marketplace_api.h"
#include "comm/marketplace/plugin_records.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/semver.h"
#include "db/agent_queries.h"
#include "db/artifact_queries.h"
#include "db/notification_queries.h"
#include "db/plugin_queries.h"
#include "db/profile_queries.h"
#include "qapp/artifact_version.h"
#include "qapp/package/package_files.h"
#include "tools/install/updates_apply.h"
#include "wire/answers.h"

namespace orvo::tools {
using json = nlohmann::json;

namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_server::artifact_updates");
    return logger;
}

// Blocks the calling thread for the whole time and knows nothing of cancellation. A zero or
// negative pause skips the sleep, so a check can run without waits.
void pause(const ArtifactUpdateServices& services) {
    if (services.pause.count() > 0) std::this_thread::sleep_for(services.pause);
}

// The events callback may be unset; the event is then dropped and the check goes on.
void send(const ArtifactUpdateServices& services, std::string_view type, const json& data) {
    if (services.install.events) services.install.events(type, data);
}

// One update found, as the announcement lists it.
using FoundUpdate = wire::answers::ArtifactUpdatesAvailableFrameDataUpdatesItem;
using FoundUpdates = std::vector<FoundUpdate>;

// Copies the views into strings, because the list outlives the records the views point into.
FoundUpdate entry(std::string_view id, std::string_view name, std::string_view type, std::string_view local,
                  std::string_view remote) {
    return {.id = std::string(id),
            .name = std::string(name),
            .type = std::string(type),
            .local_version = std::string(local),
            .remote_version = std::string(remote)};
}

// Rereads the whole list on each call, and gives nullopt both for a failed read and for a missing
// row, so a caller cannot tell the two apart. The id alone is not enough: the type has to match as
// well.
std::optional<db::ArtifactUpdatePref> tracking_row(const db::Store& store, std::string_view id, std::string_view type) {
    auto rows = db::list_artifact_update_prefs(store);
    if (!rows) return std::nullopt;
    for (auto& r : *rows)
        if (r.artifact_id == id && r.artifact_type == type) return std::move(r);
    return std::nullopt;
}

// An agent's installed version comes from its tracking row first, and from the loaded definition
// only when the row is missing or holds none. With a row at 1.2.0 and a definition at 1.1.0, the
// marketplace is compared with 1.2.0. If neither gives a version, the agent is skipped without a
// request.
void check_agents(const ArtifactUpdateServices& services, const comm::CloudClient& client, FoundUpdates& updates) {
    const db::Store& store = *services.install.store;
    auto agents = db::list_agents(store, 1000);
    if (!agents) return;
    for (const auto& agent : *agents) {
        // Agents without a kind are passed over before the pause, so they add no waiting time.
        if (!agent.kind || agent.kind->empty()) continue;
        pause(services);
        std::string local;
        if (auto row = tracking_row(store, agent.id, "agent")) local = row->local_version;
        if (local.empty() && services.agent_version) local = services.agent_version(agent.name).value_or("");
        if (local.empty()) continue;
        auto detail = comm::get_skill_detail(client, agent.id);
        if (!detail) {
            log().debug("agent update check failed", {{"agent", agent.id}, {"error", detail.error()}});
            continue;
        }
        // The installed version goes first and the offered one second; swapped, older offers would
        // count as updates. An empty offered version counts as no update.
        if (detail->version.empty() || !qapp::is_newer_version(local, detail->version)) continue;
        // record_artifact_update_found is not given the installed version, so it is written
        // separately. `local` may have come from the loaded definition, while notify_pending and
        // applies_unasked later read it from the row. A failed write is only logged, and the find
        // is still announced.
        core::warn_if_failed(log(), "failed to record the installed version",
                             db::record_artifact_local_version(store, agent.id, "agent", local));
        core::warn_if_failed(log(), "failed to record the update found",
                             db::record_artifact_update_found(store, agent.id, "agent", detail->version, agent.name));
        updates.push_back(entry(agent.id, agent.name, "agent", local, detail->version));
    }
}

// A plugin carries its installed version in its own registration, so no tracking row is read here.
// Its slug serves as the artifact id in the row and in the announcement.
void check_plugins(const ArtifactUpdateServices& services, const comm::CloudClient& client, FoundUpdates& updates) {
    const db::Store& store = *services.install.store;
    auto plugins = db::list_registered_plugins(store);
    if (!plugins) return;
    for (const auto& plugin : *plugins) {
        if (plugin.slug.empty()) continue;
        pause(services);
        if (plugin.version.empty()) continue;
        // The platform every install asks for.
        auto record = comm::get_plugin_record(client, plugin.slug, qapp::current_platform_key());
        if (!record) {
            log().debug("plugin update check failed", {{"plugin", plugin.slug}, {"error", record.error()}});
            continue;
        }
        if (record->version.empty() || !qapp::is_newer_version(plugin.version, record->version)) continue;
        core::warn_if_failed(log(), "failed to record the update found",
                             db::record_artifact_update_found(store, plugin.slug, "plugin", record->version, plugin.name));
        updates.push_back(entry(plugin.slug, plugin.name, "plugin", plugin.version, record->version));
    }
}

// Skills and connectors: the tracked rows of that type.
void check_tracked(const ArtifactUpdateServices& services, const comm::CloudClient& client, std::string_view type,
                   FoundUpdates& updates) {
    const db::Store& store = *services.install.store;
    auto rows = db::list_artifact_update_prefs(store);
    if (!rows) return;
    for (const auto& row : *rows) {
        if (row.artifact_type != type || row.artifact_id.empty()) continue;
        pause(services);
        if (row.local_version.empty()) continue;
        auto detail = comm::get_skill_detail(client, row.artifact_id);
        if (!detail) {
            log().debug("update check failed",
                        {{"artifact", row.artifact_id}, {"artifact_type", type}, {"error", detail.error()}});
            continue;
        }
        if (detail->version.empty() || !qapp::is_newer_version(row.local_version, detail->version)) continue;
        // The name recorded and announced is the marketplace's current one, not the one in the
        // row.
        core::warn_if_failed(log(), "failed to record the update found",
                             db::record_artifact_update_found(store, row.artifact_id, type, detail->version, detail->name));
        updates.push_back(entry(row.artifact_id, detail->name, type, row.local_version, detail->version));
    }
}

// Only a skill moving to a newer strict version is updated unasked.
bool applies_unasked(const db::ArtifactUpdatePref& row) {
    // A skill with auto_update on, going from 1.2.0 to 1.3.0, passes. One whose installed version
    // is empty or not a semver fails and is left to notify_pending, which skips exactly the rows
    // that pass here.
    return row.auto_update != 0 && row.artifact_type == "skill" && core::is_semver(row.local_version) &&
           core::is_semver(row.remote_version) && qapp::is_newer_version(row.local_version, row.remote_version);
}

// One notification per update waiting for the user, each announced again.
void notify_pending(const ArtifactUpdateServices& services) {
    const db::Store& store = *services.install.store;
    auto rows = db::list_available_artifact_updates(store);
    if (!rows) return;
    // If the local user cannot be obtained, the notifications carry an empty user id instead of
    // being dropped.
    const std::string user = db::ensure_local_user(store).value_or("");
    for (const auto& row : *rows) {
        if (applies_unasked(row)) continue;
        // Type, artifact id and offered version make up the id, so the same offer has the same id
        // in every check and is not stored twice. A skill `notes` offered at 1.3.0 gives
        // "artifact-update:skill:notes:1.3.0"; a later 1.4.0 gets an id, and so a notification, of
        // its own.
        const std::string id = "artifact-update:" + row.artifact_type + ":" + row.artifact_id + ":" + row.remote_version;
        const std::string body = row.name.value_or(row.artifact_type) + " " + row.local_version + " → " +
                                 row.remote_version + " is available. Review it in Settings → Updates.";
        const db::Notification n{.id = id,
                                 .user_id = user,
                                 .type = "info",
                                 .title = "Update available",
                                 .body = body,
                                 .action_url = "/settings/updates"};
        if (!db::create_notification_if_absent(store, n)) continue;
        send(services, "notification_created",
             {{"id", id},
              {"type", "info"},
              {"title", "Update available"},
              {"body", body},
              {"actionUrl", "/settings/updates"},
              {"readAt", nullptr}});
    }
}

void apply_automatic(const ArtifactUpdateServices& services, const comm::CloudClient& client) {
    const db::Store& store = *services.install.store;
    auto rows = db::list_available_artifact_updates(store);
    if (!rows) return;
    for (const auto& row : *rows) {
        if (!applies_unasked(row)) continue;
        // Clearing the available mark claims the row before the install starts. After a failed
        // write or a false answer the row is left alone. `row` was read before the clearing, so it
        // still holds the remote version the update needs.
        auto claimed = db::clear_artifact_update_available(store, row.artifact_id, row.artifact_type);
        if (!claimed || !*claimed) continue;
        apply_artifact_update(services, client, row);
        pause(services);
    }
}

}  // namespace

std::expected<void, InstallError> check_artifact_updates(const ArtifactUpdateServices& services) {
    // The helpers above dereference the store without a test of their own, so they rely on this
    // one.
    if (!services.install.store) return std::unexpected(InstallError::failed("no database"));
    const db::Store& store = *services.install.store;
    auto settings = db::get_artifact_update_settings(store);
    if (!settings) return std::unexpected(InstallError::failed(settings.error().to_string()));
    auto client = comm::cloud_client_from_settings(store, services.install.api_base_url);
    if (!client) {
        log().debug("artifact updates: not connected to OrvoAI (" + client.error().text() + "), skipping");
        return {};
    }
    FoundUpdates updates;
    if (settings->agents) check_agents(services, **client, updates);
    if (settings->plugins) check_plugins(services, **client, updates);
    if (settings->skills) check_tracked(services, **client, "skill", updates);
    if (settings->connectors) check_tracked(services, **client, "connector", updates);
    // With nothing found, notifying and applying are skipped too, even if the store still holds
    // rows from an earlier check.
    if (updates.empty()) {
        log().debug("artifact updates: all artifacts up to date");
        return {};
    }
    log().info("artifact updates: " + std::to_string(updates.size()) + " update(s) available");
    // Counted before the list is moved into the frame.
    const auto count = static_cast<std::int64_t>(updates.size());
    send(services, "artifact_updates_available",
         json(wire::answers::ArtifactUpdatesAvailableFrameData{.count = count, .updates = std::move(updates)}));
    notify_pending(services);
    apply_automatic(services, **client);
    return {};
}

}  // namespace orvo::tools
