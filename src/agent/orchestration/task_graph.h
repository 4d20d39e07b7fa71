#pragma once
// The sub-tasks of one decomposition while they run: which may start, what
// each hands on to the tasks that depend on it, and the final answer.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::agent::orchestration {

enum class SubTaskStatus { pending, running, completed, failed };

struct SubTask {
    std::string id;
    std::string prompt;
    std::string description;
    std::string model;
    std::vector<std::string> depends_on;
    std::optional<std::string> result;
    std::optional<std::string> error;
    std::string agent_type = "general";  // "explore", "plan" or "general"
    SubTaskStatus status = SubTaskStatus::pending;
};

class TaskGraph {
public:
    explicit TaskGraph(std::vector<SubTask> tasks);

    // A repeated id, a dependency on no task, or a cycle.
    std::optional<std::string> validate() const;
    std::size_t size() const { return nodes_.size(); }
    // Pending tasks whose every dependency completed, in id order.
    std::vector<std::string> ready_tasks() const;
    void mark_running(const std::string& id);
    void complete(const std::string& id, std::string output);
    void fail(const std::string& id, std::string error);
    bool any_failed() const;
    const SubTask* node(const std::string& id) const;
    // (description, result) of the finished dependencies, in depends_on order.
    std::vector<std::pair<std::string, std::string>> dependency_results(const std::string& id) const;
    // The text before a sub-task's prompt: the results of its prerequisites.
    std::string dependency_context(const std::string& id) const;
    // The sections of the tasks nothing depends on (or, when none has an
    // outcome, of every task with a result); every failed task and every
    // task that never ran because a prerequisite failed is named.
    std::string combined_output() const;

private:
    std::map<std::string, SubTask> nodes_;
    std::map<std::string, std::vector<std::string>> dependents_;
    std::vector<std::string> duplicates_;
};

}  // namespace orvo::agent::orchestration
