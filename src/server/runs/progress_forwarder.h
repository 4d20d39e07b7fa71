#pragma once
// The agent progress forwarder: one task for the whole server that, at once
// and then every period, sends the connected clients what the agents are
// doing right now. Each pass takes the run registry's snapshot of the
// top-level runs (a sub-agent run is counted in its parent's "childCount")
// and, when any run is listed, broadcasts "agent_progress" {"runs": [...]}.
// No run listed: no event at all, not even an empty list.
#include <chrono>
#include <memory>

#include "core/cancellation.h"
#include "core/runtime.h"

namespace orvo::server {

class RunRegistry;
class EventHub;

inline constexpr std::chrono::milliseconds kAgentProgressPeriod{5'000};

// One pass: true when "agent_progress" was sent (some run was listed).
bool forward_agent_progress_once(const RunRegistry& registry, EventHub& hub);

class AgentProgressForwarder {
public:
    // Neither the registry nor the hub is kept alive by the task; it ends
    // when either is gone.
    AgentProgressForwarder(std::weak_ptr<RunRegistry> registry, std::weak_ptr<EventHub> hub,
                           std::chrono::milliseconds period = kAgentProgressPeriod);
    ~AgentProgressForwarder();  // stop()
    AgentProgressForwarder(const AgentProgressForwarder&) = delete;
    AgentProgressForwarder& operator=(const AgentProgressForwarder&) = delete;

    // Ends the task and waits for it; a pass under way finishes first.
    void stop();

private:
    core::CancellationToken stop_;
    core::JoinHandle<void> task_;
};

}  // namespace orvo::server
