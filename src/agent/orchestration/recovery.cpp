// After a restart: the sub-agent rows left "pending" or "running" are given
// up (too old, attempts used, nobody waiting for them), marked completed
// (their session already holds a finished conversation) or run again.
#include "agent/orchestration/orchestrator.h"
#include "agent/orchestration/subagent_run.h"
#include "agent/orchestration/task_metadata.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/runtime.h"
#include "core/time.h"
#include "db/chat_queries.h"
#include "db/query_calls.h"
#include "db/task_queries.h"

namespace orvo::agent::orchestration {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::orchestrator");
    return logger;
}

constexpr std::int64_t stale_age_secs = 7200;
constexpr std::string_view abandoned_text = "Abandoned: nobody waits for this task any more";

bool session_looks_complete(SessionManager& sessions, db::Store& store, const std::string& session_key) {
    auto session_id = sessions.session_id_for_key(session_key);
    if (!session_id) return false;
    auto messages = db::get_chat_messages(store, sessions.resolve_chat_id(*session_id));
    if (!messages || messages->empty()) return false;
    for (const auto& m : *messages) {
        if (m.tool_calls && !m.tool_calls->empty() && *m.tool_calls != "[]" && *m.tool_calls != "null") return true;
    }
    if (messages->size() >= 3) {
        for (const auto& m : *messages)
            if (m.role == "assistant") return true;
    }
    const auto& last = messages->back();
    return last.role == "assistant" && last.content.size() > 50;
}

}  // namespace

struct RecoveredTask {
    std::string id;
    std::string session_key;
    std::string prompt;
    std::string system_prompt;
    std::string user_id;
    std::string lane;
    tools::SubagentInheritance inherit;
};

void Orchestrator::respawn(const RecoveredTask& task) {
    core::CancellationToken cancel = root_.child();
    registry_->insert(SubagentEntry{task.id, "recover:" + task.id, "running", cancel});
    RunRequest run = build_subagent_run_request(task.session_key, task.prompt, "", task.user_id, cancel, 0, task.inherit);
    run.system_prompt_override = task.system_prompt;
    auto work = [self = shared_from_this(), run = std::move(run), cancel, id = task.id]() mutable {
        auto outcome = run_subagent(*self->runner_, std::move(run), cancel, SubagentWatch{});
        self->record_outcome(id, outcome);
        self->registry_->remove(id);
    };
    if (options_.enqueue) {
        options_.enqueue(task.lane, "recover:" + task.id, std::move(work));
    } else {
        core::Runtime::global().post(std::move(work), "recovered sub-agent");
    }
}

void Orchestrator::recover() {
    if (!store_) return;
    auto rows = db::query_all_on(*store_,
                                 "SELECT * FROM pending_tasks WHERE status IN ('pending', 'running')\n"
                                 "                 ORDER BY priority DESC, created_at ASC",
                                 {}, db::pending_task_from_row);
    if (!rows) {
        log().warn("Failed to load recoverable tasks", {{"error", rows.error().to_string()}});
        return;
    }
    const std::int64_t now = core::now_unix();
    auto& sessions = *runner_->services().sessions;
    for (const auto& row : *rows) {
        if (row.task_type != "subagent" && row.task_type != "dag") continue;
        const std::int64_t age = now - row.created_at;
        if (age > stale_age_secs) {
            log().debug("Skipping stale task", {{"task_id", row.id}, {"age_secs", age}});
            core::warn_if_failed(log(), "failed to give up task",
                                 db::give_up_task(*store_, row.id, "Stale: older than 2 hours"));
            continue;
        }
        if (row.attempts.value_or(0) >= row.max_attempts.value_or(3)) {
            log().debug("Skipping exhausted task", {{"task_id", row.id}});
            core::warn_if_failed(log(), "failed to mark task failed",
                                 db::fail_live_task(*store_, row.id, "Max retry attempts exceeded"));
            continue;
        }
        if (session_looks_complete(sessions, *store_, row.session_key)) {
            log().info("Task session appears complete, marking completed", {{"task_id", row.id}});
            core::warn_if_failed(log(), "failed to mark task completed",
                                 db::complete_live_task(*store_, row.id, std::nullopt));
            continue;
        }
        // Only a background sub-agent's result is still read (through its
        // status); a waited, parallel or graph task's caller is gone.
        const auto meta = read_task_metadata(row.metadata);
        if (row.task_type == "dag" || (meta && meta->mode != "background")) {
            core::warn_if_failed(log(), "failed to give up task", db::give_up_task(*store_, row.id, abandoned_text));
            continue;
        }
        log().info("Re-spawning recovered task", {{"task_id", row.id}, {"task_type", row.task_type}});
        core::warn_if_failed(log(), "failed to mark task running", db::mark_task_running(*store_, row.id));
        RecoveredTask task;
        task.id = row.id;
        task.session_key = row.session_key;
        task.prompt = row.prompt;
        task.system_prompt = row.system_prompt.value_or("");
        task.user_id = row.user_id.value_or("");
        task.lane = row.lane.value_or("subagent");
        if (meta) task.inherit = meta->inherit;
        // Nobody is there to answer a re-run's questions.
        task.inherit.unattended = true;
        task.inherit.full_access = false;
        respawn(task);
    }
}

}  // namespace orvo::agent::orchestration
