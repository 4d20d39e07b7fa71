#include "agent/orchestration/orchestrator.h"

#include <mutex>

#include "agent/orchestration/subagent_run.h"
#include "agent/orchestration/task_metadata.h"
#include "agent/runner.h"
#include "agent/sessions/session_manager.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/runtime.h"
#include "core/text.h"
#include "core/uuid.h"
#include "db/task_queries.h"

namespace orvo::agent::orchestration {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::orchestrator");
    return logger;
}

constexpr std::string_view explore_preamble =
    "[EXPLORE agent \xE2\x80\x94 a fast, read-only file & code search specialist.\n"
    "READ-ONLY: only search and read. Do NOT create, edit, or delete files, and do NOT run destructive or "
    "state-changing commands.\n"
    "Be FAST: search smartly, and wherever possible issue MULTIPLE PARALLEL tool calls for grepping and reading "
    "files in a single response. Start broad, then narrow; check multiple locations and naming conventions.\n"
    "Report your findings clearly and concisely \xE2\x80\x94 the caller relays your final message, so include the "
    "essentials: file paths, line numbers, and what you found.]\n\n";
constexpr std::string_view plan_preamble =
    "[PLANNING agent \xE2\x80\x94 analyze, break down steps, identify files and patterns. Produce a clear "
    "actionable plan. Do NOT implement anything.]\n\n";
constexpr std::string_view general_preamble = "[Execute the task using whatever tools are needed.]\n\n";

std::string depth_refusal() {
    return "Sub-agent depth limit reached (" + std::to_string(max_subagent_depth) +
           " levels). Do this work yourself with your own tools and report the result \xE2\x80\x94 do not spawn "
           "another sub-agent.";
}

std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string_view subagent_preamble(std::string_view agent_type) {
    const std::string kind = core::ascii_lowercase(agent_type);
    if (kind == "explore") return explore_preamble;
    if (kind == "plan") return plan_preamble;
    return general_preamble;
}

Orchestrator::Orchestrator(std::shared_ptr<const Runner> runner, std::shared_ptr<db::Store> store,
                           OrchestratorOptions options)
    : runner_(std::move(runner)), store_(std::move(store)), options_(options) {}

Orchestrator::Prepared Orchestrator::prepare(const tools::SubagentSpawnRequest& request, std::string_view mode) {
    const bool store_full_prompt = mode == "parallel";
    Prepared p;
    p.task_id = "sa-" + core::new_uuid_v4();
    p.session_key = "subagent:" + request.parent_session_key + ":" + p.task_id;
    p.cancel = request.cancel ? request.cancel->child() : root_.child();
    const std::string_view preamble = subagent_preamble(request.agent_type);
    p.run_prompt = std::string(preamble) + request.prompt;
    if (store_) {
        const std::string system_prompt = trimmed(preamble);
        db::NewSubagentTask row;
        row.id = p.task_id;
        row.task_type = "subagent";
        row.session_key = p.session_key;
        row.user_id = request.user_id;
        row.prompt = store_full_prompt ? std::string_view(p.run_prompt) : std::string_view(request.prompt);
        row.system_prompt = system_prompt;
        row.description = request.description;
        if (db::create_subagent_task(*store_, row))
            core::warn_if_failed(log(), "failed to store task metadata",
                                 db::set_task_metadata(*store_, p.task_id, task_metadata_json(mode, request.inherit)));
    }
    registry_->insert(SubagentEntry{p.task_id, request.description, "running", p.cancel});
    return p;
}

void Orchestrator::record_outcome(const std::string& task_id, const SubagentOutcome& outcome) {
    if (!store_) return;
    if (outcome) {
        core::warn_if_failed(log(), "failed to mark task completed",
                             db::complete_live_task(*store_, task_id, *outcome));
    } else if (outcome.error().cancelled()) {
        // A cancelled task stays cancelled: nothing picks it up again.
        core::warn_if_failed(log(), "failed to mark task cancelled", db::cancel_task(*store_, task_id));
    } else {
        core::warn_if_failed(log(), "failed to mark task failed",
                             db::fail_live_task(*store_, task_id, outcome.error().message));
    }
}

std::expected<tools::SubagentSpawnResult, std::string> Orchestrator::spawn(tools::SubagentSpawnRequest request) {
    if (subagent_depth(request.parent_session_key) >= max_subagent_depth) return std::unexpected(depth_refusal());
    if (!request.wait) {
        // Nobody waits for a background sub-agent: it asks no one.
        request.inherit.unattended = true;
    }
    // A delegation runs as its target agent, also when it is recovered.
    if (!request.target_agent_id.empty()) request.inherit.agent_id = request.target_agent_id;
    Prepared p = prepare(request, request.wait ? "wait" : "background");
    RunRequest run = build_subagent_run_request(p.session_key, p.run_prompt, request.model_override, request.user_id,
                                                p.cancel, request.max_iterations, request.inherit);
    add_subagent_capabilities(run, request.skills, request.plugins, request.tools);
    SubagentWatch watch;
    watch.heartbeat = options_.heartbeat;
    watch.parent_events = request.parent_events;

    if (request.wait) {
        if (store_)
            core::warn_if_failed(log(), "failed to mark task running", db::mark_task_running(*store_, p.task_id));
        auto outcome = run_subagent(*runner_, std::move(run), p.cancel, std::move(watch));
        registry_->remove(p.task_id);
        record_outcome(p.task_id, outcome);
        tools::SubagentSpawnResult result;
        result.task_id = p.task_id;
        if (outcome) {
            result.output = std::move(*outcome);
        } else {
            result.error = std::move(outcome.error().message);
            result.success = false;
        }
        return result;
    }

    watch.parent_events.reset();
    core::Runtime::global().post(
        [self = shared_from_this(), run = std::move(run), p, watch = std::move(watch)]() mutable {
            auto outcome = run_subagent(*self->runner_, std::move(run), p.cancel, std::move(watch));
            self->record_outcome(p.task_id, outcome);
            self->registry_->remove(p.task_id);
        },
        "background sub-agent");
    return tools::SubagentSpawnResult{p.task_id, "Sub-agent spawned in background.", std::nullopt, true};
}

void Orchestrator::cancel(const std::string& task_id) {
    std::unique_lock lk(registry_->mu);
    auto it = registry_->entries.find(task_id);
    if (it != registry_->entries.end()) {
        it->second.cancel.cancel();
        registry_->entries.erase(it);
        if (store_) core::warn_if_failed(log(), "failed to mark task cancelled", db::cancel_task(*store_, task_id));
        log().info("Cancelled sub-agent", {{"task_id", task_id}});
        return;
    }
    if (!store_) return;
    core::warn_if_failed(log(), "failed to mark task cancelled", db::cancel_task(*store_, task_id));
    core::warn_if_failed(log(), "failed to cancel child tasks", db::cancel_child_tasks(*store_, task_id));
}

std::expected<std::string, std::string> Orchestrator::status(const std::string& task_id) {
    {
        std::shared_lock lk(registry_->mu);
        auto it = registry_->entries.find(task_id);
        if (it != registry_->entries.end()) {
            return "Task: " + it->second.task_id + "\nDescription: " + it->second.description +
                   "\nStatus: " + it->second.status;
        }
    }
    if (!store_) return std::unexpected("Task '" + task_id + "' not found");
    auto row = db::get_task(*store_, task_id);
    if (!row) return std::unexpected("Failed to get task status: " + row.error().to_string());
    if (!*row) return std::unexpected("Task '" + task_id + "' not found");
    const db::PendingTask& t = **row;
    std::string text = "Task: " + t.id + "\nType: " + t.task_type + "\nStatus: " + t.status +
                       "\nDescription: " + t.description.value_or("");
    if (t.output) text += "\nOutput:\n" + *t.output;
    if (t.last_error) text += "\nError: " + *t.last_error;
    return text;
}

std::vector<tools::ActiveSubagent> Orchestrator::list() {
    std::shared_lock lk(registry_->mu);
    std::vector<tools::ActiveSubagent> out;
    out.reserve(registry_->entries.size());
    for (const auto& [id, e] : registry_->entries) out.push_back({e.task_id, e.description, e.status});
    return out;
}

void Orchestrator::cancel_all() { root_.cancel(); }

}  // namespace orvo::agent::orchestration
