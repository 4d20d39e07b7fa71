#pragma once
// Lanes of agent work. A lane is a first-in first-out queue with its own
// limits and its own pump, which starts queued tasks as the limits allow: a
// cap on the tasks of the lane running at once, and a cap on the running
// tasks that share one concurrency key. A task whose key is at its cap
// waits while tasks behind it with other keys may start. A task may also
// name a conversation (its serial key): it waits while another task of that
// conversation runs or waits ahead of it, so that one conversation takes one
// turn at a time, first come first served. A waiting task whose cancel token
// fires starts at once, whatever the limits, so that its work can report the
// cancellation. The pump sleeps until an enqueue, a finishing task or such a
// cancellation wakes it; it never polls.
//
// The lane set is fixed (see kLaneTable); the LaneManager builds every lane
// once at start-up and enqueue_on_lane puts work on one by name. A lane's
// pump thread starts with its first task, so an unused lane holds none.
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/cancellation.h"
#include "core/notify.h"
#include "core/oneshot.h"
#include "core/waitable.h"

namespace orvo::server {

// How a lane task's work ended: nothing on success, else the failure text.
using LaneOutcome = std::optional<std::string>;

// The body of a lane task. Takes a callable returning nothing (success, or
// a failure when it throws) or a LaneOutcome.
class LaneWork {
public:
    LaneWork() = default;
    template <typename F>
        requires(!std::same_as<std::decay_t<F>, LaneWork> && std::invocable<F &>)
    LaneWork(F&& fn) {  // NOLINT: converting on purpose
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            fn_ = [f = std::forward<F>(fn)]() mutable -> LaneOutcome {
                f();
                return std::nullopt;
            };
        } else {
            fn_ = [f = std::forward<F>(fn)]() mutable -> LaneOutcome { return LaneOutcome(f()); };
        }
    }
    explicit operator bool() const { return static_cast<bool>(fn_); }
    // Runs the work once; an exception becomes a failure with its text.
    LaneOutcome operator()();

private:
    std::move_only_function<LaneOutcome()> fn_;
};

struct LaneTask {
    std::string task_id;
    std::string lane;         // the lane the enqueuer asked for
    std::string description;  // the label: "chat:" + session id, "recover:" + task id
    std::optional<std::string> key;  // the concurrency key (the agent id of a chat run)
    std::chrono::steady_clock::time_point enqueued_at = std::chrono::steady_clock::now();
    LaneWork work;
    std::chrono::milliseconds warn_after{2000};  // a longer queue wait is logged; 0: never
    // The registered run this task will carry out, when there is one; such a
    // run is not stale while it waits here.
    std::optional<std::string> run_id;
    // Gets the outcome when set (no enqueuer of ours sets it).
    std::optional<core::OneshotSender<LaneOutcome>> reply;
    // The conversation (the session key of a chat run): one task of it runs at a time.
    std::optional<std::string> serial_key;
    // The run's token: when it fires while the task waits, the task starts at once.
    std::optional<core::CancellationToken> cancel;
};

// One row of the lane status snapshot.
struct LaneStatus {
    std::string name;
    std::uint64_t active = 0;
    std::uint64_t queued = 0;
    std::uint64_t max_concurrent = 0;
};

class LaneQueue {
public:
    // Limits of 0 mean no limit. The pump stops when `shutdown` is cancelled
    // (queued tasks then stay where they are and never start).
    LaneQueue(std::string name, std::size_t max_concurrent, std::size_t per_key_limit,
              core::CancellationToken shutdown = {});
    ~LaneQueue();  // shutdown()
    LaneQueue(const LaneQueue&) = delete;
    LaneQueue& operator=(const LaneQueue&) = delete;

    // Appends the task and wakes the pump; never waits for the work.
    void enqueue(LaneTask task);
    const std::string& name() const { return name_; }
    std::size_t max_concurrent() const { return max_concurrent_; }
    std::size_t per_key_limit() const { return per_key_limit_; }
    std::size_t queued() const;
    std::size_t running() const;
    // Running tasks with this key (0 for a lane without a per-key limit).
    std::size_t running_with_key(const std::string& key) const;
    LaneStatus status() const;
    // Whether a task carrying this run is still waiting in the queue.
    bool holds_queued_run(const std::string& run_id) const;
    // Stops the pump, drops what is queued and waits for running tasks.
    void shutdown();
    // Waits for the pump to end once the lane's shutdown token is cancelled
    // (it ends at once then); the running tasks go on.
    void join_pump();

private:
    void pump();
    // Takes every startable task, oldest first; false when the lane stops.
    void drain();
    // A queued task and the wake-up its cancel token gives the pump.
    struct Queued {
        LaneTask task;
        core::WaitRegistration on_cancel;
    };
    bool eligible(const LaneTask& t) const;
    void run_task(LaneTask task);

    std::string name_;
    std::size_t max_concurrent_;
    std::size_t per_key_limit_;
    core::CancellationToken shutdown_;
    // Shared with the cancel callbacks, which may run after the lane is gone.
    std::shared_ptr<core::Notify> wake_ = std::make_shared<core::Notify>();
    mutable std::mutex mu_;
    std::condition_variable idle_cv_;
    std::deque<Queued> queue_;
    std::map<std::string, std::uint64_t> running_by_key_;
    std::set<std::string> running_serial_;
    std::uint64_t active_ = 0;
    bool stopping_ = false;
    std::thread pump_;
};

struct LaneLimits {
    std::string_view name;
    std::size_t max_concurrent;
    std::size_t per_key_limit;
    std::string_view description;
};

// The lanes, in the order they are created.
inline constexpr LaneLimits kLaneTable[] = {
    {"main", 0, 2, "User chat (web, CLI, voice)"},
    {"events", 0, 2, "Cron jobs and scheduled tasks"},
    {"subagent", 0, 0, "Sub-agent tasks"},
    {"nested", 0, 0, "Tool recursion"},
    {"heartbeat", 0, 2, "Proactive heartbeat ticks"},
    {"comm", 0, 2, "Inter-agent messages"},
    {"dev", 0, 2, "Developer assistant (serialized)"},
    {"desktop", 1, 0, "Desktop automation (one mouse/keyboard)"},
};

// Every lane of kLaneTable, each with its pump, sharing one shutdown token.
class LaneManager {
public:
    LaneManager();
    ~LaneManager();  // shutdown()
    LaneManager(const LaneManager&) = delete;
    LaneManager& operator=(const LaneManager&) = delete;

    // The lane of that exact name, or null.
    std::shared_ptr<LaneQueue> lane(std::string_view name) const;
    // A row per lane, sorted by name.
    std::vector<LaneStatus> lane_status() const;
    bool holds_queued_run(const std::string& run_id) const;
    // Stops every pump and waits for the pumps to end; queued tasks never
    // start, running ones go on.
    void cancel();
    // Stops every pump and waits for the running tasks.
    void shutdown();

private:
    core::CancellationToken shutdown_;
    std::map<std::string, std::shared_ptr<LaneQueue>, std::less<>> lanes_;
};

// Puts the task on the named lane; an unknown name falls back to "main"
// with a warning, and without a "main" lane the task is dropped.
void enqueue_on_lane(const LaneManager* manager, std::string_view lane, LaneTask task);

// A lone "main" lane (no overall cap, two running tasks per key).
std::shared_ptr<LaneQueue> make_main_lane();

// The lane task id of a chat run: lane, "-", Unix time in nanoseconds.
std::string lane_task_id(const std::string& lane);

}  // namespace orvo::server
