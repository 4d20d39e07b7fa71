#include "server/scheduler/task_handlers.h"

#include <nlohmann/json.hpp>

#include "server/http/api_routes.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "server/scheduler/task_service.h"
#include "wire/answers.h"

namespace orvo::server {

namespace {

using nlohmann::json;
namespace answers = wire::answers;

answers::Task task_record(const db::CronJob& j) {
    return {.agent_id = j.agent_id,
            .channel_ctx_json = j.channel_ctx_json,
            .command = j.command,
            .created_at = j.created_at,
            .deliver = j.deliver,
            .enabled = j.enabled.has_value() && *j.enabled != 0,
            .id = j.id,
            .instructions = j.instructions,
            .last_error = j.last_error,
            .last_run = j.last_run,
            .message = j.message,
            .name = j.name,
            .run_count = j.run_count,
            .schedule = j.schedule,
            .task_type = j.task_type};
}

// The task after a change, or null when its row went meanwhile.
net::Response changed_task(const types::Result<std::optional<db::CronJob>>& r) {
    if (!r) return core_error_response(r.error());
    return json_response(*r ? json(task_record(**r)) : json(nullptr));
}

net::Response list_tasks(const TaskService& tasks, net::Request& req) {
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());
    auto listed = tasks.list(page->limit, page->offset);
    if (!listed) return core_error_response(listed.error());
    answers::ListTasksAnswer out{.total = listed->total};
    for (const auto& j : listed->tasks) out.tasks.push_back(task_record(j));
    return json_response(json(out));
}

net::Response create_task(const TaskService& tasks, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto created = tasks.create(*body);
    if (created) return json_response(json(answers::CreateTaskAnswer(task_record(*created))));
    if (const auto* taken = std::get_if<TaskNameTaken>(&created.error()))
        return error_json_response(409, "task '" + taken->name + "' already exists");
    return core_error_response(std::get<types::CoreError>(created.error()));
}

net::Response get_task(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto task = tasks.get(*name);
    if (!task) return core_error_response(task.error());
    return json_response(json(answers::GetTaskAnswer(task_record(*task))));
}

net::Response update_task(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    return changed_task(tasks.update(*name, *body));
}

net::Response delete_task(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    if (auto r = tasks.remove(*name); !r) return core_error_response(r.error());
    return json_response(json(answers::DeleteTaskAnswer{.success = true}));
}

net::Response toggle_task(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    return changed_task(tasks.toggle(*name));
}

net::Response run_task(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto r = tasks.run_now(*name);
    if (!r) return core_error_response(r.error());
    if (!*r) return error_json_response(409, "task is already running");
    return json_response(
        json(answers::RunTaskAnswer{.history_id = **r, .message = "Task execution started", .success = true}));
}

net::Response task_history(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());
    auto rows = tasks.history(*name, page->limit, page->offset);
    if (!rows) return core_error_response(rows.error());
    answers::TaskHistoryAnswer out;
    for (const auto& h : *rows) {
        out.history.push_back({.error = h.error,
                               .finished_at = h.finished_at,
                               .id = h.id,
                               .job_id = h.job_id,
                               .output = h.output,
                               .started_at = h.started_at,
                               .success = h.success.has_value() && *h.success != 0});
    }
    return json_response(json(out));
}

}  // namespace

void register_task_handlers(std::shared_ptr<db::Store> store, std::shared_ptr<TaskDispatcher> dispatcher,
                            ApiHandlers& api) {
    if (!store) return;
    auto tasks = std::make_shared<const TaskService>(std::move(store), std::move(dispatcher));
    const std::pair<const char*, net::Response (*)(const TaskService&, net::Request&)> routes[] = {
        {"list_tasks", list_tasks},   {"create_task", create_task}, {"get_task", get_task},
        {"update_task", update_task}, {"delete_task", delete_task}, {"toggle_task", toggle_task},
        {"run_task", run_task},       {"task_history", task_history},
    };
    for (auto [name, fn] : routes) {
        api.set(name, [tasks, fn](net::Request& req) { return fn(*tasks, req); });
    }
}

}  // namespace orvo::server
