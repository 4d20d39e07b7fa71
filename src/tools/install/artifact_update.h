#pragma once
// Updating installed marketplace items: one check pass over the tracked
// items, and the update of one item. Both report through the clients'
// events and the update history.
#include <expected>
#include <memory>
#include <string>

#include "db/artifact_queries.h"
#include "tools/install/code_installer.h"

namespace orvo::comm {
class CloudClient;
}

namespace orvo::tools {

// One pass: fails only when the update settings cannot be read.
std::expected<void, std::string> check_artifact_updates(const InstallServices& services);

// The update of `row` (already claimed). On failure the row is offered
// again, a "failed" history row is written and "artifact_update_failed"
// {"error", "id", "type"} is sent.
void apply_artifact_update(const InstallServices& services, const comm::CloudClient& client,
                           const db::ArtifactUpdatePref& row);

// What a failed update leaves: the flag back, the history row, the event.
void report_artifact_update_failure(const InstallServices& services, const db::ArtifactUpdatePref& row,
                                    const std::string& error);

}  // namespace orvo::tools
