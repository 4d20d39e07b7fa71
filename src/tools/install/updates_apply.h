#pragma once
// Applying the newer marketplace version of one tracked artifact: the
// installer of its kind run again, then the outcome recorded (the tracking
// row, a row of the update history, "artifact_update_applied" or
// "artifact_update_failed" for the clients). A failed update stays pending
// and leaves the installed version as it was.
//
//   tools::apply_artifact_update(services, *client, row);
#include <string>

#include "db/artifact_queries.h"
#include "tools/install/updates_check.h"

namespace orvo::comm {
class CloudClient;
}

namespace orvo::tools {

// The update of `row` (its artifact_id, artifact_type, name, local and
// remote versions); the outcome is only in the records above. A skill's
// folder is set aside first and put back when the new version fails.
void apply_artifact_update(const ArtifactUpdateServices& services, const comm::CloudClient& client,
                           const db::ArtifactUpdatePref& row);

// What a failed update of `row` leaves (also when no cloud client could be
// made for it): the row offered again, a "failed" history row, the
// "artifact_update_failed" event.
void report_artifact_update_failure(const ArtifactUpdateServices& services, const db::ArtifactUpdatePref& row,
                                    const std::string& error);

}  // namespace orvo::tools
