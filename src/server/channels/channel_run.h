#pragma once
// A chat run whose events go to its caller instead of to the clients: it is
// registered and queued like every chat run, announces nothing, relays each
// agent event unchanged to the caller's sink, and no auto-continue follows
// it. When the run has ended (or was stopped), its browser session is
// cleared, it leaves the run registry, and then the sink hears the end.
//
//   start_channel_run(starter, std::move(request),
//                     {[&](const agent::RunEvent& e) { ... }, [&] { done.cancel(); }});
#include <functional>

#include "agent/run_events.h"
#include "server/chat/chat_run.h"

namespace orvo::server {

struct RunEventSink {
    // On the agent's threads, one at a time, in the run's order.
    std::function<void(const agent::RunEvent&)> event;
    // Exactly once, after the run left the registry; also when the run was
    // never started (no lane, or its lane task dropped unrun).
    std::function<void()> end;
};

// Returns once the run is queued on its lane. A runner that refuses the run
// gives one RunFailed event with its text, then the end.
void start_channel_run(const RunStarter& starter, ChatRunRequest request, RunEventSink sink);

}  // namespace orvo::server
