#pragma once
// Sub-agent re-runs as lane work: each goes on its lane under the lanes'
// limits, with a task id of the lane name and the enqueue time.
#include <memory>

#include "agent/orchestration/orchestrator.h"

namespace orvo::server {

class LaneManager;

// Without the lanes (gone by then) the work is dropped, as enqueue_on_lane
// drops it.
agent::orchestration::LaneEnqueue lane_enqueue(std::weak_ptr<LaneManager> lanes);

}  // namespace orvo::server
