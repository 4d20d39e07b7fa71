#pragma once
// When a crashed app sidecar may be started again: at most five restarts in
// a window of one hour, and a pause between restarts that starts at 20 s and
// doubles up to 300 s (the first restart comes at once). One RestartTracker
// per app; the supervisor keeps them by app id in RestartTrackers, which
// reads the monotonic clock it is given.
//
//   RestartTrackers trackers;
//   trackers.start(app_id);                    // the sidecar was started
//   if (trackers.claim(app_id) == RestartVerdict::Go) restart(app_id);
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvo::qapp {

using MonotonicTime = std::chrono::steady_clock::time_point;

inline constexpr std::uint32_t kMaxRestartsPerWindow = 5;
inline constexpr std::chrono::seconds kRestartWindow{3600};
inline constexpr std::chrono::seconds kInitialRestartBackoff{10};
inline constexpr std::chrono::seconds kMaxRestartBackoff{300};

enum class RestartVerdict {
    Go,        // restart now
    NotYet,    // allowed, but the pause since the last restart is not over
    Refused,   // five restarts in the current window
    Untracked  // no tracker for the app: never restarted
};

struct RestartTracker {
    MonotonicTime last_restart;
    std::chrono::seconds backoff{kInitialRestartBackoff};
    MonotonicTime window_start;
    std::uint32_t count = 0;

    // A tracker for a sidecar started at `now`: its first restart need not wait.
    static RestartTracker started_at(MonotonicTime now);
    RestartVerdict check(MonotonicTime now) const;
    // After a restart at `now`: a window older than an hour starts over,
    // then the restart is counted and the pause doubled (at most 300 s).
    void record_restart(MonotonicTime now);
};

// The trackers of every app, behind one mutex. check() logs the refusal,
// record_restart() the new count and pause.
class RestartTrackers {
public:
    using Clock = std::function<MonotonicTime()>;
    explicit RestartTrackers(Clock clock = [] { return std::chrono::steady_clock::now(); });

    // A fresh tracker for the app (replacing the one it had).
    void start(const std::string& app);
    void remove(const std::string& app);
    RestartVerdict check(const std::string& app) const;
    // The tracker after recording; none (and nothing recorded) for an app
    // without a tracker.
    std::optional<RestartTracker> record_restart(const std::string& app);
    // check() and, on Go, record_restart() under one hold of the mutex, so
    // that two callers never both restart the same sidecar.
    RestartVerdict claim(const std::string& app);
    std::optional<RestartTracker> tracker(const std::string& app) const;

private:
    RestartVerdict check_locked(const std::string& app) const;
    std::optional<RestartTracker> record_locked(const std::string& app);

    Clock clock_;
    mutable std::mutex mutex_;
    std::map<std::string, RestartTracker> trackers_;
};

}  // namespace orvo::qapp
