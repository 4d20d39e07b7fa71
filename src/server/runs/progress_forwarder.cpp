#include "server/runs/progress_forwarder.h"

#include <nlohmann/json.hpp>

#include "server/runs/event_hub.h"
#include "server/runs/run_registry.h"

namespace orvo::server {

bool forward_agent_progress_once(const RunRegistry& registry, EventHub& hub) {
    // The registry's read lock is held only while the snapshot is copied.
    const auto runs = registry.list_active_runs();
    if (runs.empty()) return false;
    auto records = nlohmann::json::array();
    for (const auto& r : runs) records.push_back(to_json(r));
    hub.broadcast_event("agent_progress", nlohmann::json{{"runs", std::move(records)}});
    return true;
}

AgentProgressForwarder::AgentProgressForwarder(std::weak_ptr<RunRegistry> registry, std::weak_ptr<EventHub> hub,
                                               std::chrono::milliseconds period)
    : registry_(std::move(registry)), hub_(std::move(hub)), period_(period) {
    thread_ = std::thread([this] { loop(); });
}

AgentProgressForwarder::~AgentProgressForwarder() { stop(); }

void AgentProgressForwarder::stop() {
    stop_.cancel();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void AgentProgressForwarder::loop() {
    do {
        auto registry = registry_.lock();
        auto hub = hub_.lock();
        if (!registry || !hub) return;
        (void)forward_agent_progress_once(*registry, *hub);
    } while (!stop_.wait_for(period_));
}

}  // namespace orvo::server
