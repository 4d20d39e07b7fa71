#include "server/marketplace/artifact_updates.h"

#include <nlohmann/json.hpp>

#include "comm/cloud/cloud_client.h"
#include "core/log.h"
#include "core/runtime.h"
#include "db/artifact_queries.h"
#include "tools/install/updates_apply.h"
#include "tools/install/updates_check.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::artifact_updates");
    return l;
}

types::Result<const db::Store*> store_of(const tools::InstallServices& services) {
    if (!services.store) return std::unexpected(CoreError::database("no database"));
    return services.store.get();
}

void run_artifact_update(const tools::InstallServices& services, const db::ArtifactUpdatePref& row) {
    const tools::ArtifactUpdateServices updates{.install = services};
    auto client = comm::cloud_client_from_settings(*services.store, services.api_base_url);
    if (!client) {
        tools::report_artifact_update_failure(updates, row, client.error().text());
        return;
    }
    tools::apply_artifact_update(updates, **client, row);
}

}  // namespace

types::Result<json> list_artifact_updates(const tools::InstallServices& services) {
    auto store = store_of(services);
    if (!store) return std::unexpected(std::move(store.error()));
    auto rows = db::list_available_artifact_updates(**store);
    if (!rows) return std::unexpected(std::move(rows.error()));
    wire::answers::ListArtifactUpdatesAnswer out;
    for (const auto& r : *rows)
        out.updates.push_back({.artifact_id = r.artifact_id,
                               .artifact_type = r.artifact_type,
                               .auto_update = r.auto_update != 0,
                               .last_checked_at = static_cast<std::int64_t>(r.last_checked_at),
                               .local_version = r.local_version,
                               .name = r.name,
                               .remote_version = r.remote_version,
                               .update_available = r.update_available != 0});
    return json(out);
}

types::Result<void> start_artifact_update(const tools::InstallServices& services, const std::string& id) {
    auto store = store_of(services);
    if (!store) return std::unexpected(std::move(store.error()));
    auto rows = db::list_available_artifact_updates(**store);
    if (!rows) return std::unexpected(std::move(rows.error()));
    const db::ArtifactUpdatePref* row = nullptr;
    for (const auto& r : *rows)
        if (!row && r.artifact_id == id) row = &r;
    if (!row) return std::unexpected(CoreError::not_found());
    auto claimed = db::clear_artifact_update_available(**store, row->artifact_id, row->artifact_type);
    if (!claimed) return std::unexpected(std::move(claimed.error()));
    if (!*claimed) return std::unexpected(CoreError::validation("update already being applied"));
    core::spawn([services, copy = *row] { run_artifact_update(services, copy); }, "artifact-update");
    return {};
}

void trigger_artifact_update_check(const tools::InstallServices& services) {
    core::spawn(
        [services] {
            if (auto r = tools::check_artifact_updates(tools::ArtifactUpdateServices{.install = services}); !r)
                log().warn("manual artifact update check failed: " + r.error().message());
        },
        "artifact-update-check");
}

types::Result<json> update_settings(const tools::InstallServices& services) {
    auto store = store_of(services);
    if (!store) return std::unexpected(std::move(store.error()));
    auto s = db::get_artifact_update_settings(**store);
    if (!s) return std::unexpected(std::move(s.error()));
    return json(wire::answers::GetUpdateSettingsAnswer{.agents = s->agents,
                                                       .check_interval_hours = s->check_interval_hours,
                                                       .connectors = s->connectors,
                                                       .plugins = s->plugins,
                                                       .skills = s->skills});
}

types::Result<void> save_update_settings(const tools::InstallServices& services,
                                         const db::ArtifactUpdateSettings& settings) {
    auto store = store_of(services);
    if (!store) return std::unexpected(std::move(store.error()));
    return db::save_artifact_update_settings(**store, settings);
}

types::Result<void> set_auto_update(const tools::InstallServices& services, const std::string& id, bool enabled) {
    auto store = store_of(services);
    if (!store) return std::unexpected(std::move(store.error()));
    for (const char* type : {"agent", "skill", "plugin", "app", "connector"})
        if (auto r = db::set_artifact_auto_update(**store, id, type, enabled); !r) return r;
    return {};
}

types::Result<json> update_history(const tools::InstallServices& services) {
    auto store = store_of(services);
    if (!store) return std::unexpected(std::move(store.error()));
    auto rows = db::list_artifact_update_history(**store, 100);
    if (!rows) return std::unexpected(std::move(rows.error()));
    wire::answers::ArtifactUpdateHistoryAnswer out;
    for (const auto& h : *rows)
        out.history.push_back({.applied_at = static_cast<std::int64_t>(h.applied_at),
                               .artifact_id = h.artifact_id,
                               .artifact_type = h.artifact_type,
                               .detail = h.detail,
                               .from_version = h.from_version,
                               .id = static_cast<std::int64_t>(h.id),
                               .name = h.name,
                               .status = h.status,
                               .to_version = h.to_version});
    return json(out);
}

}  // namespace orvo::server
