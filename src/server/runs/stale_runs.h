#pragma once
// Stale-run expiry: one task for the whole server that, at once and then
// every period, cancels runs that have been idle for longer than the limit.
// Idle time counts from a run's last activity, else from its registration
// or from the start of this task, whichever is later; a run still waiting in
// its lane queue is not idle. A cancelled run leaves
// the registry when its own task ends and drops its handle.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/cancellation.h"

namespace orvo::server {

class RunRegistry;

class StaleRunExpiry {
public:
    // `on_expired` gets the session key of each cancelled run (for the
    // browser clean-up); it may be empty. A run for which `still_queued`
    // holds is waiting in its lane, has not started, and is never expired.
    StaleRunExpiry(std::weak_ptr<RunRegistry> registry, std::chrono::milliseconds period = std::chrono::seconds(60),
                   std::chrono::seconds max_idle = std::chrono::seconds(600),
                   std::function<void(const std::string& session_key)> on_expired = {},
                   std::function<bool(const std::string& run_id)> still_queued = {});
    ~StaleRunExpiry();  // stop()
    StaleRunExpiry(const StaleRunExpiry&) = delete;
    StaleRunExpiry& operator=(const StaleRunExpiry&) = delete;

    void stop();

private:
    void loop();

    std::weak_ptr<RunRegistry> registry_;
    std::chrono::milliseconds period_;
    std::chrono::seconds max_idle_;
    std::function<void(const std::string&)> on_expired_;
    std::function<bool(const std::string&)> still_queued_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    core::CancellationToken stop_;
    std::thread thread_;
};

}  // namespace orvo::server
