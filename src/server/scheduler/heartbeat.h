#pragma once
// The heartbeat: once a minute (the first pass 15 s after the start) every
// entity that takes part (the main assistant, agents, channels: rows of
// entity_config over the system-wide defaults) whose interval has passed,
// whose time window holds the local time and whose heartbeat text is not
// blank gets one agent run with that text, in the session
// "heartbeat-{type}-{id}". The last firing is kept in memory and in the
// entity's row, so that a restart does not fire everything at once.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/cancellation.h"
#include "core/runtime.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class Clock;

// What a firing starts: one run, queued; the heartbeat does not wait for it.
struct HeartbeatRun {
    std::string session_key;  // "heartbeat-" + type + "-" + id
    std::string prompt;       // the heartbeat text, untrimmed
    std::string agent_id;     // the entity id of an agent, else empty
};

struct HeartbeatDeps {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<Clock> clock;
    std::function<void(HeartbeatRun)> start_run;
    // Whether an agent entity's id is a registered agent; none: all are.
    std::function<bool(const std::string& agent_id)> agent_exists;
};

struct HeartbeatOptions {
    std::chrono::milliseconds start_delay{15'000};
    std::chrono::milliseconds period{60'000};
};

// A window text "H:MM" or "HH:MM" as minutes of the day; none otherwise.
std::optional<int> window_minutes(const std::string& text);
// Whether `now` (minutes of the day) lies in the window, both end minutes
// included; a window whose start is past its end runs across midnight.
bool window_contains(int start, int end, int now);

class Heartbeat {
public:
    Heartbeat(HeartbeatDeps deps, HeartbeatOptions options = {});
    ~Heartbeat();
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    // The timers from every row with a readable last_heartbeat_at.
    void seed();
    // One pass; the error text of a read that failed.
    std::optional<std::string> tick();

    void start();
    void stop();

private:
    void run_loop();

    HeartbeatDeps deps_;
    HeartbeatOptions options_;
    std::map<std::string, std::int64_t> fired_;  // timer key -> steady ms; the loop's only
    core::CancellationToken stop_;
    core::JoinHandle<void> loop_;
};

}  // namespace orvo::server
