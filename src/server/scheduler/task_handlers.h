#pragma once
// The task routes below /api/v1/tasks: list and create, read, change and
// remove one task, switch it, run it now, and page through its runs.
#include <memory>

namespace orvo::db {
class Store;
}

namespace orvo::server {

class ApiHandlers;
class TaskDispatcher;

// Registers nothing without a store.
void register_task_handlers(std::shared_ptr<db::Store> store, std::shared_ptr<TaskDispatcher> dispatcher,
                            ApiHandlers& api);

}  // namespace orvo::server
