#pragma once
// The scheduler: a background task that, ten seconds after it starts,
// closes the history rows a previous process left open and runs again the
// tasks they belonged to, then ticks at the start of every minute of the
// wall clock (and at the second a task's schedule names, when that comes
// sooner): each tick does its upkeep (once a minute) and hands every task
// whose next occurrence has come to the dispatcher, all at once, in name
// order. A tick that ends after the next boundary is followed by one tick
// at once, not one per boundary missed; a task still running from an
// earlier hand-off is passed over, and no task is handed off twice for one
// occurrence, even when its stamp could not be written.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/cancellation.h"
#include "core/runtime.h"
#include "core/time.h"
#include "db/cron_queries.h"
#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class TaskDispatcher;

struct SchedulerOptions {
    std::chrono::milliseconds start_delay{10'000};
};

// The instant a task's next occurrence is counted from: its last_run, else
// its created_at (Unix seconds as decimal digits with an optional sign, or
// "YYYY-MM-DD HH:MM:SS" in UTC), else the epoch. A time outside the calendar
// is `now`.
std::int64_t schedule_base(const db::CronJob& job, std::int64_t now);

// Whether the task is due at `now`: its schedule (read as a phrase, then
// evaluated in `zone`) has an occurrence after its base that is not later
// than now. The evaluator's error for a schedule it refuses.
struct DueCheck {
    bool due = false;
    std::string expression;            // the schedule as evaluated
    std::optional<std::string> error;  // the schedule is refused
    // The first occurrence after the base: the one that came when due, the
    // one to come when not; none when the schedule has no more.
    std::optional<std::int64_t> next;
};
DueCheck check_due(const db::CronJob& job, std::int64_t now, const core::TimeZone& zone);

class Scheduler {
public:
    Scheduler(std::shared_ptr<db::Store> store, std::shared_ptr<TaskDispatcher> dispatcher,
              SchedulerOptions options = {});
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The start-up repair: the enabled tasks with a history row left open
    // within the last day, the closing of every open row ("interrupted by
    // restart"), and a new run of each listed task, stamped, all at once.
    void recover();
    // Upkeep (at most once a minute), then the due tasks in name order.
    // Fails when the tasks cannot be read.
    types::Result<void> tick();
    // The Unix second the loop wakes for next after the last tick: the
    // start of the next minute, or a task's next occurrence when sooner.
    std::int64_t next_wake() const { return next_wake_; }

    // The background task; stop() ends it (and the runs it started).
    void start();
    void stop();

private:
    void run_loop();
    void hand_off(const db::CronJob& job, std::int64_t now);
    // The tuning pass in the background when none ran in the last day (and
    // the last one has ended).
    void maybe_start_tuning(std::int64_t now);

    std::shared_ptr<db::Store> store_;
    std::shared_ptr<TaskDispatcher> dispatcher_;
    SchedulerOptions options_;
    core::CancellationToken stop_;
    core::JoinHandle<void> loop_;
    // The ticks' thread only: the last tuning pass, the minute of the last
    // upkeep, when each task was last handed off (its stamp in the database
    // may have failed), and the second to wake for.
    std::int64_t last_tuning_ = 0;
    std::int64_t upkeep_minute_ = -1;
    std::unordered_map<std::int64_t, std::int64_t> handed_off_;
    std::int64_t next_wake_ = 0;
    core::JoinHandle<void> tuning_;
};

}  // namespace orvo::server
