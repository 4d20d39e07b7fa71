#include "server/scheduler/task_handlers.h"

#include <nlohmann/json.hpp>

#include "server/http/api_routes.h"
#include "server/http/handler_glue.h"
#include "server/http/page_query.h"
#include "server/scheduler/task_service.h"

namespace orvo::server {

namespace {

using nlohmann::json;

net::Response answer(const types::Result<json>& r) {
    if (!r) return core_error_response(r.error());
    return json_response(*r);
}

net::Response list_tasks(const TaskService& tasks, net::Request& req) {
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());
    return answer(tasks.list(page->limit, page->offset));
}

net::Response create_task(const TaskService& tasks, net::Request& req) {
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    auto created = tasks.create(*body);
    if (created) return json_response(*created);
    if (const auto* taken = std::get_if<TaskNameTaken>(&created.error()))
        return error_json_response(409, "task '" + taken->name + "' already exists");
    return core_error_response(std::get<types::CoreError>(created.error()));
}

net::Response get_task(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    return answer(tasks.get(*name));
}

net::Response update_task(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto body = extract_json_body(req);
    if (!body) return std::move(body.error());
    return answer(tasks.update(*name, *body));
}

net::Response delete_task(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    if (auto r = tasks.remove(*name); !r) return core_error_response(r.error());
    return json_response(json{{"success", true}});
}

net::Response toggle_task(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    return answer(tasks.toggle(*name));
}

net::Response run_task(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto r = tasks.run_now(*name);
    if (!r) return core_error_response(r.error());
    if (!*r) return error_json_response(409, "task is already running");
    return json_response(json{{"historyId", **r}, {"message", "Task execution started"}, {"success", true}});
}

net::Response task_history(const TaskService& tasks, net::Request& req) {
    auto name = extract_path_param(req);
    if (!name) return std::move(name.error());
    auto page = extract_page_query(req);
    if (!page) return std::move(page.error());
    return answer(tasks.history(*name, page->limit, page->offset));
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
