#include "server/scheduler/task_dispatch.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/log.h"
#include "core/log_result.h"
#include "core/process.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/utf8.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "server/runs/event_hub.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

const core::Logger& log() {
    static const core::Logger l("orvo_server::scheduler");
    return l;
}

JobOutcome failure(std::string error) { return JobOutcome{{}, false, std::move(error)}; }

constexpr std::string_view kDisabled = "automation is disabled";

}  // namespace

std::string task_complete_text(const JobOutcome& outcome) {
    const std::string& text = outcome.success ? outcome.output : outcome.error.value_or("");
    return std::string(core::truncate_utf8_bytes(text, 500));
}

TaskDispatcher::TaskDispatcher(std::shared_ptr<db::Store> store, std::shared_ptr<Clock> clock,
                               std::shared_ptr<EventHub> hub, TaskRunners runners, TaskDispatchOptions options)
    : store_(std::move(store)), clock_(std::move(clock)), hub_(std::move(hub)), runners_(std::move(runners)),
      options_(options) {}

JobOutcome TaskDispatcher::run(const db::CronJob& job) {
    const std::string& type = job.task_type;
    if (type.empty() || type == "bash" || type == "shell") return run_shell(job);
    if (type == "agent") {
        if (!runners_.agent) return failure(std::string(kDisabled));
        return runners_.agent(job, stop_);
    }
    if (type == "workflow") {
        if (!runners_.workflow) return failure(std::string(kDisabled));
        auto r = runners_.workflow(job.command, "cron");
        if (!r) return failure(r.error());
        return JobOutcome{"workflow run started: " + *r, true, std::nullopt};
    }
    if (type == "agent_workflow" || type == "role_workflow") return run_agent_binding(job);
    return failure("unknown task type: " + type);
}

JobOutcome TaskDispatcher::run_shell(const db::CronJob& job) {
    core::ProcessOptions opts;
    opts.program = "bash";
    opts.args = {"-c", job.command};
    opts.env = core::allowlisted_environment();
    opts.timeout = options_.shell_timeout;
    opts.max_output_bytes = options_.max_output_bytes;
    opts.cancel = stop_;
    auto r = core::run_process(opts);
    if (!r) return failure(r.error().message());
    JobOutcome out{core::to_utf8_lossy(r->stdout_text), false, std::nullopt};
    if (r->timed_out) {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(options_.shell_timeout).count();
        out.error = fmt::format("timed out after {}s", secs);
        return out;
    }
    if (r->exit_code && *r->exit_code == 0) {
        out.success = true;
        return out;
    }
    if (!r->stderr_text.empty()) {
        out.error = core::to_utf8_lossy(r->stderr_text);
    } else {
        out.error = fmt::format("exit code: {}", r->exit_code ? *r->exit_code : -1);
    }
    return out;
}

JobOutcome TaskDispatcher::run_agent_binding(const db::CronJob& job) {
    const auto parts = core::split_at(job.command, ':');
    if (parts.size() != 3 || (parts[0] != "agent" && parts[0] != "role")) {
        return failure("invalid agent_workflow command: " + job.command);
    }
    const std::string agent_id(parts[1]), binding(parts[2]);
    if (!runners_.agent_binding) {
        log().info("skipping disabled agent workflow", {{"agent_id", agent_id}, {"binding_name", binding}});
        return failure(std::string(kDisabled));
    }
    auto r = runners_.agent_binding(agent_id, binding);
    if (!r) return failure(r.error());
    return JobOutcome{"inline workflow run started: " + *r, true, std::nullopt};
}

bool TaskDispatcher::dispatch(const db::CronJob& job, std::optional<std::int64_t> history_id, bool announce) {
    bool start_worker = false;
    {
        std::lock_guard lock(mutex_);
        if (stop_.is_cancelled() || !running_.insert(job.id).second) return false;
        queue_.push_back(Queued{job, history_id, announce});
        if (workers_ < std::max<std::size_t>(options_.workers, 1)) {
            ++workers_;
            start_worker = true;
        }
    }
    if (start_worker) core::Runtime::global().post([self = shared_from_this()] { self->work(); }, "scheduled task");
    return true;
}

void TaskDispatcher::work() {
    for (;;) {
        Queued next;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                --workers_;
                return;
            }
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        const JobOutcome outcome = stop_.is_cancelled() ? failure("interrupted by shutdown") : run(next.job);
        record(next.job, next.history_id, outcome, next.announce);
        finish(next.job.id);
    }
}

void TaskDispatcher::record(const db::CronJob& job, std::optional<std::int64_t> history_id,
                            const JobOutcome& outcome, bool announce) {
    const std::string now = sql_now(*clock_);
    const std::string error_text = outcome.success ? std::string() : outcome.error.value_or("");
    std::optional<std::string_view> error;
    if (!outcome.success) error = error_text;
    if (store_) {
        // Failures of the record are not the task's: logged, and the run
        // still counts as ended.
        core::warn_if_failed(log(), "failed to record the task's last error",
                             db::execute_on(*store_, "UPDATE cron_jobs SET last_error = ?2 WHERE id = ?1",
                                            {job.id, error}));
        if (history_id) {
            std::optional<std::string_view> output;
            if (!outcome.output.empty()) output = outcome.output;
            core::warn_if_failed(log(), "failed to close the task's history row",
                                 db::finish_cron_history(*store_, *history_id, outcome.success, output, error, now));
        }
    }
    if (outcome.success) {
        log().info("task completed", {{"job", job.name}});
    } else {
        log().warn("task failed", {{"job", job.name}, {"error", error_text}});
    }
    if (announce && hub_) {
        hub_->broadcast_event(
            "task_complete", nlohmann::json(wire::answers::TaskCompleteFrameData{
                                 .output = task_complete_text(outcome), .success = outcome.success, .task = job.name}));
    }
}

void TaskDispatcher::finish(std::int64_t job_id) {
    std::lock_guard lock(mutex_);
    running_.erase(job_id);
}

bool TaskDispatcher::is_running(std::int64_t job_id) const {
    std::lock_guard lock(mutex_);
    return running_.contains(job_id);
}

void TaskDispatcher::stop() {
    std::lock_guard lock(mutex_);
    stop_.cancel();
}

}  // namespace orvo::server
