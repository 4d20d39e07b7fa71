#include "tools/install/artifact_update.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/log_result.h"

namespace orvo::tools {

std::expected<void, std::string> check_artifact_updates(const InstallServices& services) {
    if (!services.store) return std::unexpected(std::string("no database"));
    if (auto settings = db::get_artifact_update_settings(*services.store); !settings)
        return std::unexpected(settings.error().to_string());
    // Looking each item up in the marketplace comes with the update service.
    return {};
}

void apply_artifact_update(const InstallServices& services, const comm::CloudClient&, const db::ArtifactUpdatePref& row) {
    // The per-kind update work comes with the update service; until then an
    // update is reported as failed and stays offered.
    report_artifact_update_failure(services, row, "updating a " + row.artifact_type + " is not supported yet");
}

void report_artifact_update_failure(const InstallServices& services, const db::ArtifactUpdatePref& row,
                                    const std::string& error) {
    static const core::Logger log("orvo_server::artifact_updates");
    if (services.store) {
        core::warn_if_failed(log, "failed to offer the update again",
                             db::mark_artifact_update_available(*services.store, row.artifact_id, row.artifact_type));
        const std::string name = row.name.value_or("");
        core::warn_if_failed(log, "failed to record the failed update",
                             db::insert_artifact_update_history(*services.store, {.artifact_id = row.artifact_id,
                                                                   .artifact_type = row.artifact_type,
                                                                   .name = name,
                                                                   .from_version = row.local_version,
                                                                   .to_version = row.remote_version,
                                                                   .status = "failed",
                                                                   .detail = error}));
    }
    if (services.events)
        services.events("artifact_update_failed",
                        {{"error", error}, {"id", row.artifact_id}, {"type", row.artifact_type}});
}

}  // namespace orvo::tools
