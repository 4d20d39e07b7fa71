#pragma once
// Running one scheduled task, for the scheduler's ticks and for a run asked
// by hand alike: the branch its task type names (a shell command, an agent
// prompt, a stored workflow, an agent's workflow binding), then the record of
// the outcome (the task's last_error, its history row, a log line, and for a
// run by hand the "task_complete" event).
//
// Shell commands run as `bash -c <command>` in their own process group, with
// the allow-listed environment children get (never the server's keys), for at
// most 120 s, keeping 1 MiB of each output stream. Agent prompts and
// workflows go through the runners the dispatcher is given; without one the
// run fails with "automation is disabled".
//
// A task runs once at a time: while one run of it goes on, another is refused.
// Runs start in the order they are handed in, on at most `workers` threads
// of the runtime's pool at once; a thread is taken only while runs wait and
// none is held idle or asleep.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/cancellation.h"
#include "db/cron_queries.h"
#include "server/scheduler/clock.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class EventHub;

struct JobOutcome {
    std::string output;
    bool success = false;
    std::optional<std::string> error;  // present on every failure
};

// What runs the tasks that are not shell commands. Each answers the run's
// output text, or the error text of its failure.
struct TaskRunners {
    // A stored workflow: its id, the trigger type ("cron").
    std::function<std::expected<std::string, std::string>(const std::string& workflow_id, const std::string& trigger)>
        workflow;
    // An agent's workflow binding: the agent id and the binding name.
    std::function<std::expected<std::string, std::string>(const std::string& agent_id, const std::string& binding)>
        agent_binding;
    // An agent prompt: the whole task row (its message or command, its
    // instructions, agent and channel context) and the token of the run.
    std::function<JobOutcome(const db::CronJob& job, const core::CancellationToken& cancel)> agent;
    // The daily review of agents' failing bindings; the scheduler starts it
    // in the background on its first tick and then at most once a day.
    std::function<void()> tuning_pass;
};

struct TaskDispatchOptions {
    std::chrono::milliseconds shell_timeout{120'000};
    std::size_t max_output_bytes = 1 << 20;
    // How many tasks run at once; the rest wait their turn in order.
    std::size_t workers = 8;
};

class TaskDispatcher : public std::enable_shared_from_this<TaskDispatcher> {
public:
    TaskDispatcher(std::shared_ptr<db::Store> store, std::shared_ptr<Clock> clock, std::shared_ptr<EventHub> hub,
                   TaskRunners runners, TaskDispatchOptions options = {});

    // The outcome of the task's branch (no record written).
    JobOutcome run(const db::CronJob& job);

    // Queues the task to run as soon as a worker is free: runs it, then
    // writes its record (history row `history_id` when there is one). False,
    // and nothing queued, while another run of the task is queued or goes
    // on, and after stop(). `announce` sends "task_complete" at the end
    // (runs asked by hand).
    bool dispatch(const db::CronJob& job, std::optional<std::int64_t> history_id, bool announce);

    bool is_running(std::int64_t job_id) const;

    // Ends the runs going on (their shell commands are killed) and starts
    // no more: a run still queued is recorded as "interrupted by shutdown".
    void stop();

    const std::shared_ptr<Clock>& clock() const { return clock_; }
    const TaskRunners& runners() const { return runners_; }

private:
    JobOutcome run_shell(const db::CronJob& job);
    JobOutcome run_agent_binding(const db::CronJob& job);
    void record(const db::CronJob& job, std::optional<std::int64_t> history_id, const JobOutcome& outcome,
                bool announce);
    void finish(std::int64_t job_id);
    // One worker: takes queued runs until none is left.
    void work();

    struct Queued {
        db::CronJob job;
        std::optional<std::int64_t> history_id;
        bool announce = false;
    };

    std::shared_ptr<db::Store> store_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<EventHub> hub_;
    TaskRunners runners_;
    TaskDispatchOptions options_;
    core::CancellationToken stop_;
    mutable std::mutex mutex_;
    std::set<std::int64_t> running_;  // queued or running
    std::deque<Queued> queue_;
    std::size_t workers_ = 0;  // workers taken from the pool
};

// The text of "task_complete": the outcome's output on success, its error on
// failure, cut to at most 500 bytes at a character boundary.
std::string task_complete_text(const JobOutcome& outcome);

}  // namespace orvo::server
