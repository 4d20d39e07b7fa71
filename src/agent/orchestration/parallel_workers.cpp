// Several sub-agents at once: one worker per request, each guarded against
// stalling, their start, progress and end reported on the calling run's
// events, and one combined report when the last has finished.
#include <map>

#include <nlohmann/json.hpp>

#include "agent/orchestration/orchestrator.h"
#include "agent/orchestration/subagent_run.h"
#include "agent/run_events.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/channel.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/runtime.h"
#include "core/uuid.h"
#include "db/task_queries.h"

namespace orvo::agent::orchestration {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::orchestrator");
    return logger;
}

constexpr std::size_t progress_capacity = 64;

std::string parallel_depth_refusal() {
    return "Sub-agent depth limit reached (" + std::to_string(max_subagent_depth) +
           " levels). Do this work yourself instead of spawning more sub-agents.";
}

SharedJson shared(nlohmann::json j) { return std::make_shared<const nlohmann::json>(std::move(j)); }

void send_event(const std::shared_ptr<RunEventSender>& events, RunEvent e) {
    if (events) (void)events->send(std::move(e));
}

}  // namespace

std::expected<tools::SubagentSpawnResult, std::string> Orchestrator::spawn_parallel(
    std::vector<tools::SubagentSpawnRequest> requests, std::shared_ptr<RunEventSender> events) {
    if (requests.size() > max_parallel_tasks) {
        return std::unexpected("Too many parallel tasks (" + std::to_string(requests.size()) + "); at most " +
                               std::to_string(max_parallel_tasks) + " run at once. Split the work into batches.");
    }
    for (const auto& r : requests) {
        if (subagent_depth(r.parent_session_key) >= max_subagent_depth) return std::unexpected(parallel_depth_refusal());
    }
    const std::string batch_id = "batch-" + core::new_uuid_v4();
    const std::size_t total = requests.size();
    auto [progress_tx, progress_rx] = core::channel<WorkerMessage>(progress_capacity);

    struct Worker {
        std::string task_id;
        std::string description;
        core::CancellationToken cancel;
        RunRequest run;
    };
    std::vector<Worker> workers;
    workers.reserve(total);
    for (auto& request : requests) {
        // A worker has no caller to ask: its requests for the user are refused.
        request.inherit.unattended = true;
        Prepared p = prepare(request, "parallel");
        send_event(events, SubagentStart{shared({{"task_id", p.task_id},
                                                 {"description", request.description},
                                                 {"agent_type", request.agent_type},
                                                 {"total_count", total}})});
        RunRequest run = build_subagent_run_request(p.session_key, p.run_prompt, request.model_override,
                                                    request.user_id, p.cancel, request.max_iterations, request.inherit);
        add_subagent_capabilities(run, request.skills, request.plugins, request.tools);
        workers.push_back(Worker{p.task_id, request.description, p.cancel, std::move(run)});
    }

    for (auto& w : workers) {
        core::Runtime::global().post(
            [self = shared_from_this(), w = std::move(w), tx = progress_tx]() mutable {
                SubagentWatch watch;
                watch.progress = ProgressRelay{w.task_id, tx};
                watch.stall_timeout = self->options_.stall_timeout;
                watch.heartbeat = self->options_.heartbeat;
                auto outcome = run_subagent(*self->runner_, std::move(w.run), w.cancel, std::move(watch));
                if (self->store_) {
                    if (!outcome) {
                        self->record_outcome(w.task_id, outcome);
                    } else if (outcome->starts_with(stall_marker)) {
                        log().warn("worker stalled: no activity for " +
                                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                          self->options_.stall_timeout)
                                                          .count()) +
                                       "s; keeping partial output",
                                   {{"task_id", w.task_id}});
                        core::warn_if_failed(log(), "failed to mark task failed",
                                             db::fail_live_task(*self->store_, w.task_id, stall_marker));
                    } else {
                        core::warn_if_failed(log(), "failed to mark task completed",
                                             db::complete_live_task(*self->store_, w.task_id, *outcome));
                    }
                }
                self->registry_->remove(w.task_id);
                (void)tx.send(WorkerDone{w.task_id, w.description, std::move(outcome)});
            },
            "parallel sub-agent");
    }
    { auto drop = std::move(progress_tx); }

    std::map<std::string, std::pair<std::uint64_t, std::int32_t>> counts;
    std::vector<WorkerDone> results;
    while (results.size() < total) {
        auto msg = progress_rx.recv();
        if (!msg) break;  // every worker is gone
        if (auto* p = std::get_if<WorkerProgress>(&*msg)) {
            counts[p->task_id] = {p->tool_count, p->token_count};
            send_event(events, SubagentProgress{shared({{"task_id", p->task_id},
                                                        {"tool_count", p->tool_count},
                                                        {"token_count", p->token_count},
                                                        {"current_operation", p->current_operation}}),
                                                nullptr});
            continue;
        }
        auto& done = std::get<WorkerDone>(*msg);
        const auto c = counts.contains(done.task_id) ? counts[done.task_id] : std::pair<std::uint64_t, std::int32_t>{};
        send_event(events, SubagentComplete{shared({{"task_id", done.task_id},
                                                    {"description", done.description},
                                                    {"success", done.outcome.has_value()},
                                                    {"tool_count", c.first},
                                                    {"token_count", c.second}})});
        results.push_back(std::move(done));
    }

    std::size_t ok = 0;
    std::string sections;
    for (const auto& r : results) {
        if (!sections.empty()) sections += "\n\n---\n\n";
        if (r.outcome) {
            ++ok;
            sections += "## " + r.description + "\n\n" + *r.outcome;
        } else {
            sections += "## " + r.description + " (FAILED)\n\n" + r.outcome.error().message;
        }
    }
    const std::size_t failed = results.size() - ok;
    tools::SubagentSpawnResult result;
    result.task_id = batch_id;
    result.output = std::to_string(results.size()) + " sub-agents completed (" + std::to_string(ok) + " succeeded, " +
                    std::to_string(failed) + " failed):\n\n" + sections;
    if (failed > 0) {
        result.error = "One or more sub-agents failed";
        result.success = false;
    }
    return result;
}

}  // namespace orvo::agent::orchestration
