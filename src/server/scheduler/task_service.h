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

#include <nlohmann/json_fwd.hpp>

#include "types/error.h"

namespace orvo::db {
class Store;
}

namespace orvo::server {

class TaskDispatcher;

// A create whose name another task already holds.
struct TaskNameTaken {
    std::string name;
};
using TaskCreateFailure = std::variant<types::CoreError, TaskNameTaken>;

class TaskService {
public:
    TaskService(std::shared_ptr<db::Store> store, std::shared_ptr<TaskDispatcher> dispatcher)
        : store_(std::move(store)), dispatcher_(std::move(dispatcher)) {}

    // {"tasks": [...], "total": n}, newest first.
    types::Result<nlohmann::json> list(std::int64_t limit, std::int64_t offset) const;
    // The stored task's record; a name in use is refused and stores nothing.
    std::expected<nlohmann::json, TaskCreateFailure> create(const nlohmann::json& body) const;
    types::Result<nlohmann::json> get(const std::string& name) const;
    // The record after the change (null when the row went meanwhile).
    types::Result<nlohmann::json> update(const std::string& name, const nlohmann::json& body) const;
    types::Result<void> remove(const std::string& name) const;
    types::Result<nlohmann::json> toggle(const std::string& name) const;

    // Starts a run of the task at once (also a switched-off one): the id of
    // its history row, or none while a run of it still goes on.
    types::Result<std::optional<std::int64_t>> run_now(const std::string& name) const;
    // {"history": [...]}, latest first.
    types::Result<nlohmann::json> history(const std::string& name, std::int64_t limit, std::int64_t offset) const;

private:
    std::shared_ptr<db::Store> store_;
    std::shared_ptr<TaskDispatcher> dispatcher_;
};

}  // namespace orvo::server
