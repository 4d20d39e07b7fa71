#pragma once
// While the server runs, the advisor registry follows its ADVISOR.md files:
// a recursive watch of the advisors folder, and a task that rebuilds the
// whole registry (files, then the stored advisors over them) once the
// folder has been quiet for a second after the last change that named an
// ADVISOR.md, so that an editor's burst of writes gives one reload of the
// finished file.
//
//   auto watcher = AdvisorWatcher::start(loader);   // null when nothing is watched
//   // ... "reloaded advisors after filesystem change" count=...
//   watcher.reset();                                 // the watch and the task stop
#include <chrono>
#include <memory>
#include <optional>

#include "agent/routing/advisor_debounce.h"
#include "core/cancellation.h"
#include "core/runtime.h"
#include "platform/fs_watcher.h"

namespace orvo::agent::routing {

class AdvisorLoader;

// What the watch task decides over one registry, given the time (the task
// passes the monotonic clock, tests their own).
class AdvisorReloads {
public:
    using Clock = ReloadDebounce::Clock;
    explicit AdvisorReloads(AdvisorLoader& loader, std::chrono::milliseconds quiet = std::chrono::seconds(1));

    // A create, modify or remove event naming an ADVISOR.md moves the reload
    // to `quiet` after `now`; other events are passed over. A watch error is
    // warned ("filesystem watch error"); one that lost events counts as a
    // change, since any file may have changed unseen.
    void on_message(const platform::FsWatchMessage& message, Clock::time_point now);
    // Reloads when due at `now` and logs "reloaded advisors after filesystem
    // change" with the new count; true when it did.
    bool on_tick(Clock::time_point now);
    std::optional<Clock::time_point> due() const { return debounce_.due(); }

private:
    AdvisorLoader& loader_;
    ReloadDebounce debounce_;
};

class AdvisorWatcher {
public:
    // Watches the loader's folder when it exists (a missing folder is not
    // watched and not logged; a watch that cannot be set up is warned
    // "failed to watch advisors dir") and starts the reloading task; null
    // when there is no watch.
    static std::unique_ptr<AdvisorWatcher> start(std::shared_ptr<AdvisorLoader> loader,
                                                 std::chrono::milliseconds quiet = std::chrono::seconds(1));
    // Stops the watch, then the task (a reload under way finishes first).
    ~AdvisorWatcher();
    AdvisorWatcher(const AdvisorWatcher&) = delete;
    AdvisorWatcher& operator=(const AdvisorWatcher&) = delete;

private:
    AdvisorWatcher() = default;
    std::unique_ptr<platform::RecursiveWatcher> watch_;
    core::CancellationToken stop_;
    core::JoinHandle<void> task_;
};

}  // namespace orvo::agent::routing
