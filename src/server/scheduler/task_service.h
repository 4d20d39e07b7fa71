#pragma once
// The scheduled tasks as the task routes see them: list, create, read,
// change, remove, switch, run now and history, over the task table and the
// dispatcher the scheduler runs tasks with.
//
// A schedule the evaluator cannot read is refused ("invalid schedule"), and
// a shell task's command passes the shell tool's safeguard before it is
// stored, since a task runs it later outside any conversation.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "db/cron_queries.h"
#include "types/error.h"

namespace orvo::server {

class TaskDispatcher;

// A create whose name another task already holds.
struct TaskNameTaken {
    std::string name;
};
using TaskCreateFailure = std::variant<types::CoreError, TaskNameTaken>;

// A page of the tasks and the count of all of them.
struct TaskPage {
    std::vector<db::CronJob> tasks;
    std::int64_t total = 0;
};

class TaskService {
public:
    TaskService(std::shared_ptr<db::Store> store, std::shared_ptr<TaskDispatcher> dispatcher)
        : store_(std::move(store)), dispatcher_(std::move(dispatcher)) {}

    // Newest first.
    types::Result<TaskPage> list(std::int64_t limit, std::int64_t offset) const;
    // The stored task; a name in use is refused and stores nothing.
    std::expected<db::CronJob, TaskCreateFailure> create(const nlohmann::json& body) const;
    types::Result<db::CronJob> get(const std::string& name) const;
    // The task after the change (none when the row went meanwhile).
    types::Result<std::optional<db::CronJob>> update(const std::string& name, const nlohmann::json& body) const;
    types::Result<void> remove(const std::string& name) const;
    types::Result<std::optional<db::CronJob>> toggle(const std::string& name) const;

    // Starts a run of the task at once (also a switched-off one): the id of
    // its history row, or none while a run of it still goes on.
    types::Result<std::optional<std::int64_t>> run_now(const std::string& name) const;
    // Latest first.
    types::Result<std::vector<db::CronHistoryRow>> history(const std::string& name, std::int64_t limit,
                                                           std::int64_t offset) const;

private:
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<TaskDispatcher> dispatcher_;
};

}  // namespace orvo::server
