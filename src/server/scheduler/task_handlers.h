#pragma once
// The task routes below /api/v1/tasks: list and create, read, change and
// remove one task, switch it, run it now, and page through its runs.
namespace orvo::server {

struct AppState;
class ApiHandlers;

void register_task_handlers(const AppState& state, ApiHandlers& api);

}  // namespace orvo::server
