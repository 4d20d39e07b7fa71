#pragma once
// The background artifact update checks: the first a while after start-up,
// then one every `checkIntervalHours` of the update settings (at least one
// hour; six when the settings cannot be read). Stopping ends the wait at
// once; a check under way is finished first.
//
//   auto task = tools::ArtifactUpdateTask::start(services);
//   task->stop();
#include <chrono>
#include <memory>

#include "tools/install/updates_check.h"

namespace orvo::tools {

class ArtifactUpdateTask {
public:
    virtual ~ArtifactUpdateTask() = default;
    // Idempotent.
    virtual void stop() = 0;

    static std::unique_ptr<ArtifactUpdateTask> start(ArtifactUpdateServices services,
                                                     std::chrono::milliseconds first_wait = std::chrono::minutes(1));
};

// The wait after a check: the settings' interval in hours, at least one hour;
// six hours when the settings cannot be read.
std::chrono::hours artifact_update_interval(const db::Store& store);

}  // namespace orvo::tools
