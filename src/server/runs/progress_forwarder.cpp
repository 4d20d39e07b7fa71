#include "server/runs/progress_forwarder.h"

#include <nlohmann/json.hpp>

#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"
#include "wire/answers.h"

namespace orvo::server {

bool forward_agent_progress_once(const RunRegistry& registry, EventHub& hub) {
    // The registry's read lock is held only while the snapshot is copied.
    const auto runs = registry.list_active_runs();
    if (runs.empty()) return false;
    auto records = nlohmann::json::array();
    for (const auto& r : runs) records.push_back(to_json(r));
    hub.broadcast_event("agent_progress",
                        nlohmann::json(wire::answers::AgentProgressFrameData{.runs = std::move(records)}));
    return true;
}

AgentProgressForwarder::AgentProgressForwarder(std::weak_ptr<RunRegistry> registry, std::weak_ptr<EventHub> hub,
                                               std::chrono::milliseconds period) {
    // The first pass at once; passes missed while one runs long are skipped.
    task_ = core::every(
        std::chrono::milliseconds(0), period,
        [registry = std::move(registry), hub = std::move(hub), stop = stop_] {
            auto r = registry.lock();
            auto h = hub.lock();
            if (!r || !h) return stop.cancel();
            (void)forward_agent_progress_once(*r, *h);
        },
        stop_, "agent progress forwarder");
}

AgentProgressForwarder::~AgentProgressForwarder() { stop(); }

void AgentProgressForwarder::stop() {
    stop_.cancel();
    if (task_.valid()) task_.join();
}

}  // namespace orvo::server
