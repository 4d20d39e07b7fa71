#include "server/scheduler/task_service.h"

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/log_result.h"
#include "core/schedule.h"
#include "db/cron_queries.h"
#include "db/query_calls.h"
#include "db/store.h"
#include "server/scheduler/clock.h"
#include "server/scheduler/task_dispatch.h"
#include "tools/call_rules.h"
#include "tools/os/command_safeguard.h"
#include "wire/requests.h"

namespace orvo::server {

namespace {

using nlohmann::json;
using types::CoreError;

const core::Logger& log() {
    static const core::Logger l("orvo_server::handlers::tasks");
    return l;
}

// A member of the body when it is a string; a body that is no object has none.
std::optional<std::string> string_member(const json& body, std::string_view name) {
    return tools::input_text(body, std::string(name).c_str());
}

std::optional<bool> bool_member(const json& body, std::string_view name) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find(name);
    if (it == body.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

bool is_shell_type(const std::string& type) { return type.empty() || type == "bash" || type == "shell"; }

// The checks a task passes before it is stored.
types::Result<void> check_task(const std::string& schedule, const std::string& type, const std::string& command) {
    if (!core::CronSchedule::parse(core::parse_schedule_phrase(schedule))) {
        return std::unexpected(CoreError::validation("invalid schedule"));
    }
    if (is_shell_type(type) && !command.empty()) {
        if (auto refused = tools::os::check_command_safeguard(json{{"command", command}})) {
            return std::unexpected(CoreError::validation(*refused));
        }
    }
    return {};
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

}  // namespace

types::Result<TaskPage> TaskService::list(std::int64_t limit, std::int64_t offset) const {
    auto jobs = db::list_cron_jobs(*store_, limit, offset);
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    // The count is a courtesy of the list: a failure of it gives 0.
    auto total = db::query_one_on(*store_, "SELECT COUNT(*) FROM cron_jobs", {},
                                  [](const db::Row& row) { return row.get_i64(0); });
    return TaskPage{.tasks = std::move(*jobs), .total = total.value_or(0)};
}

std::expected<db::CronJob, TaskCreateFailure> TaskService::create(const json& body) const {
    const auto name = string_member(body, wire::create_task::name);
    if (!name) return std::unexpected(CoreError::validation("name required"));
    const auto schedule = string_member(body, wire::create_task::schedule);
    if (!schedule) return std::unexpected(CoreError::validation("schedule required"));
    const std::string command = string_member(body, wire::create_task::command).value_or("");
    const std::string type = string_member(body, wire::create_task::task_type).value_or("agent");
    if (auto ok = check_task(*schedule, type, command); !ok) return std::unexpected(std::move(ok.error()));
    const auto message = string_member(body, wire::create_task::message);
    const auto deliver = string_member(body, wire::create_task::deliver);
    const auto instructions = string_member(body, wire::create_task::instructions);
    const auto agent_id = string_member(body, wire::create_task::agent_id);
    const auto channel_ctx = string_member(body, wire::create_task::channel_ctx_json);
    db::NewCronJob job{.name = *name,
                       .schedule = *schedule,
                       .command = command,
                       .task_type = type,
                       .message = view(message),
                       .deliver = view(deliver),
                       .instructions = view(instructions),
                       .enabled = bool_member(body, wire::create_task::enabled).value_or(true),
                       .agent_id = view(agent_id),
                       .channel_ctx_json = view(channel_ctx)};
    auto stored = db::create_cron_job(*store_, job);
    if (!stored) {
        // The name column is unique: a failed insert whose name is held now
        // met another task of that name.
        auto held = db::get_cron_job_by_name(*store_, *name);
        if (held && *held) return std::unexpected(TaskNameTaken{*name});
        return std::unexpected(std::move(stored.error()));
    }
    return std::move(*stored);
}

types::Result<db::CronJob> TaskService::get(const std::string& name) const {
    auto job = db::get_cron_job_by_name(*store_, name);
    if (!job) return std::unexpected(std::move(job.error()));
    if (!*job) return std::unexpected(CoreError::not_found());
    return std::move(**job);
}

types::Result<std::optional<db::CronJob>> TaskService::update(const std::string& name, const json& body) const {
    auto found = db::get_cron_job_by_name(*store_, name);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(CoreError::not_found());
    const db::CronJob& old = **found;
    auto text_or = [&](std::string_view member, const std::optional<std::string>& stored) {
        auto v = string_member(body, member);
        return v ? v : stored;
    };
    const std::string schedule = string_member(body, wire::update_task::schedule).value_or(old.schedule);
    const std::string command = string_member(body, wire::update_task::command).value_or(old.command);
    const std::string type = string_member(body, wire::update_task::task_type).value_or(old.task_type);
    if (auto ok = check_task(schedule, type, command); !ok) return std::unexpected(std::move(ok.error()));
    const auto message = text_or(wire::update_task::message, old.message);
    const auto deliver = text_or(wire::update_task::deliver, old.deliver);
    const auto instructions = text_or(wire::update_task::instructions, old.instructions);
    const auto agent_id = text_or(wire::update_task::agent_id, old.agent_id);
    const auto channel_ctx = text_or(wire::update_task::channel_ctx_json, old.channel_ctx_json);
    db::NewCronJob job{.name = name,
                       .schedule = schedule,
                       .command = command,
                       .task_type = type,
                       .message = view(message),
                       .deliver = view(deliver),
                       .instructions = view(instructions),
                       .enabled = bool_member(body, wire::update_task::enabled).value_or(old.enabled.value_or(1) != 0),
                       .agent_id = view(agent_id),
                       .channel_ctx_json = view(channel_ctx)};
    if (auto w = db::upsert_cron_job(*store_, job); !w) return std::unexpected(std::move(w.error()));
    auto again = db::get_cron_job_by_name(*store_, name);
    if (!again) return std::unexpected(std::move(again.error()));
    return std::move(*again);
}

types::Result<void> TaskService::remove(const std::string& name) const {
    auto r = db::delete_cron_job_by_name(*store_, name);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

types::Result<std::optional<db::CronJob>> TaskService::toggle(const std::string& name) const {
    auto found = db::get_cron_job_by_name(*store_, name);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(CoreError::not_found());
    if (auto w = db::execute_on(*store_, "UPDATE cron_jobs SET enabled = NOT enabled WHERE id = ?1", {(**found).id}); !w) {
        return std::unexpected(std::move(w.error()));
    }
    auto again = db::get_cron_job_by_name(*store_, name);
    if (!again) return std::unexpected(std::move(again.error()));
    return std::move(*again);
}

types::Result<std::optional<std::int64_t>> TaskService::run_now(const std::string& name) const {
    auto found = db::get_cron_job_by_name(*store_, name);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(CoreError::not_found());
    if (!dispatcher_) return std::unexpected(CoreError::internal("the scheduler is not running"));
    const db::CronJob& job = **found;
    if (dispatcher_->is_running(job.id)) return std::optional<std::int64_t>{};
    const std::string now = sql_now(*dispatcher_->clock());
    auto row = db::create_cron_history(*store_, job.id, now);
    if (!row) return std::unexpected(std::move(row.error()));
    // A run by hand counts once, like a scheduled one; a failure here closes
    // the row it opened.
    auto close = [&](std::string_view why) {
        core::warn_if_failed(log(), "failed to close the task's history row",
                             db::finish_cron_history(*store_, row->id, false, std::nullopt, why, now));
    };
    if (auto stamp = db::record_cron_run(*store_, job.id, std::nullopt, now); !stamp) {
        close(stamp.error().to_string());
        return std::unexpected(std::move(stamp.error()));
    }
    if (!dispatcher_->dispatch(job, row->id, true)) {
        close("task is still running");
        return std::optional<std::int64_t>{};
    }
    return std::optional<std::int64_t>{row->id};
}

types::Result<std::vector<db::CronHistoryRow>> TaskService::history(const std::string& name, std::int64_t limit,
                                                                    std::int64_t offset) const {
    auto found = db::get_cron_job_by_name(*store_, name);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(CoreError::not_found());
    return db::list_cron_history(*store_, (**found).id, limit, offset);
}

}  // namespace orvo::server
