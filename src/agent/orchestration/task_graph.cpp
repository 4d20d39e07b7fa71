/*
 * Holds the tasks of a plan with their states and results and answers which may run next. The
 * constructor stores the tasks and the reverse edges, and validate should pass before anything is
 * scheduled. A scheduler then alternates between asking for ready tasks and marking them running,
 * completed or failed. Results flow along the edges: a finished task's output becomes context for
 * the tasks that depend on it, and the combined output is built from the tasks at the ends of the
 * graph.
 */
#include "agent/orchestration/task_graph.h"

#include <deque>

#include "agent/text_util.h"

namespace orvo::agent::orchestration {

// The reverse edges are recorded before the task is moved into the map. An id used twice keeps the
// later task, and is remembered so that validate can refuse the graph.
TaskGraph::TaskGraph(std::vector<SubTask> tasks) {
    for (auto& t : tasks) {
        for (const auto& d : t.depends_on) dependents_[d].push_back(t.id);
        if (nodes_.contains(t.id)) duplicates_.push_back(t.id);
        nodes_[t.id] = std::move(t);
    }
}

std::optional<std::string> TaskGraph::validate() const {
    if (!duplicates_.empty()) return "Task id '" + duplicates_.front() + "' is used by more than one task";
    for (const auto& [id, node] : nodes_) {
        for (const auto& d : node.depends_on) {
            if (!nodes_.contains(d)) return "Task '" + id + "' depends on '" + d + "' which does not exist";
        }
    }
    // Removes tasks in dependency order and counts them. For A, B after A and C after B the counts
    // are 0, 1 and 1, and all three are visited. If A and B depend on each other, both counts are
    // 1, nothing enters the queue, and 0 visited out of 2 reveals the cycle. A dependency listed
    // twice is counted twice and also taken off twice.
    std::map<std::string, std::size_t> count;
    std::deque<std::string> queue;
    for (const auto& [id, node] : nodes_) {
        count[id] = node.depends_on.size();
        if (node.depends_on.empty()) queue.push_back(id);
    }
    std::size_t visited = 0;
    while (!queue.empty()) {
        const std::string id = queue.front();
        queue.pop_front();
        ++visited;
        auto it = dependents_.find(id);
        if (it == dependents_.end()) continue;
        for (const auto& dep : it->second) {
            auto& c = count[dep];
            if (c == 0) continue;
            if (--c == 0) queue.push_back(dep);
        }
    }
    if (visited < nodes_.size()) return std::string("Task graph contains a cycle");
    return std::nullopt;
}

// Only completed dependencies release a task. After a failure the tasks behind it stay pending and
// are never returned, so a scheduler has to stop when nothing is ready and nothing is running.
std::vector<std::string> TaskGraph::ready_tasks() const {
    std::vector<std::string> out;
    for (const auto& [id, node] : nodes_) {
        if (node.status != SubTaskStatus::pending) continue;
        bool ready = true;
        for (const auto& d : node.depends_on) {
            auto it = nodes_.find(d);
            ready = ready && it != nodes_.end() && it->second.status == SubTaskStatus::completed;
        }
        if (ready) out.push_back(id);
    }
    return out;
}

void TaskGraph::mark_running(const std::string& id) {
    if (auto it = nodes_.find(id); it != nodes_.end()) it->second.status = SubTaskStatus::running;
}

void TaskGraph::complete(const std::string& id, std::string output) {
    if (auto it = nodes_.find(id); it != nodes_.end()) {
        it->second.status = SubTaskStatus::completed;
        it->second.result = std::move(output);
    }
}

void TaskGraph::fail(const std::string& id, std::string error) {
    if (auto it = nodes_.find(id); it != nodes_.end()) {
        it->second.status = SubTaskStatus::failed;
        it->second.error = std::move(error);
    }
}

bool TaskGraph::any_failed() const {
    for (const auto& [id, node] : nodes_)
        if (node.status == SubTaskStatus::failed) return true;
    return false;
}

const SubTask* TaskGraph::node(const std::string& id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Covers direct dependencies only, in the order the task lists them; those without a result are
// left out.
std::vector<std::pair<std::string, std::string>> TaskGraph::dependency_results(const std::string& id) const {
    std::vector<std::pair<std::string, std::string>> out;
    const SubTask* n = node(id);
    if (!n) return out;
    for (const auto& d : n->depends_on) {
        const SubTask* dep = node(d);
        if (dep && dep->result) out.emplace_back(dep->description, *dep->result);
    }
    return out;
}

std::string TaskGraph::dependency_context(const std::string& id) const {
    const auto results = dependency_results(id);
    if (results.empty()) return {};
    std::vector<std::string> parts;
    parts.push_back("[Results from prerequisite tasks]\n");
    for (const auto& [description, result] : results) {
        // The limit applies to each result on its own and is in bytes: one of 5000 is cut to at
        // most 4000 and marked, one of exactly 4000 is shown whole.
        const std::string shown = result.size() > 4000 ? cut_bytes(result, 4000) + "...(truncated)" : result;
        parts.push_back("--- Task \"" + description + "\" (completed) ---\n" + shown + "\n");
    }
    parts.push_back("---\n\nYour task:");
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
    return out;
}

// For B after A, both completed, only B's result appears, since A's was input to it. If A failed,
// there is no result to show, and the text names A as failed and B as skipped.
std::string TaskGraph::combined_output() const {
    std::vector<std::string> sections;
    auto failed_section = [](const std::string& id, const SubTask& n) {
        // Reads the error unchecked, so it must be called only for a task that has one.
        return "## " + n.description + " (Task " + id + ") \xE2\x80\x94 FAILED\n\nError: " + *n.error;
    };
    for (const auto& [id, n] : nodes_) {
        if (dependents_.contains(id)) continue;
        if (n.result) {
            sections.push_back("## " + n.description + " (Task " + id + ")\n\n" + *n.result);
        } else if (n.error) {
            sections.push_back(failed_section(id, n));
        }
    }
    // No end of the graph had a result or an error, so whatever results exist inside it are shown
    // instead.
    if (sections.empty()) {
        for (const auto& [id, n] : nodes_)
            if (n.result) sections.push_back("## " + n.description + " (Task " + id + ")\n\n" + *n.result);
    }
    // Failures inside the graph and the tasks they kept from running are
    // named too, so that the caller learns why an end has no result.
    for (const auto& [id, n] : nodes_) {
        // Failed ends were already added by the first loop; the test for dependents keeps them
        // from appearing twice. The skipped label asks whether any task in the graph failed, not
        // whether one of this task's dependencies did, so the text is meant for a graph on which
        // no more tasks will be started.
        if (n.error && dependents_.contains(id)) sections.push_back(failed_section(id, n));
        if (n.status == SubTaskStatus::pending && any_failed())
            sections.push_back("## " + n.description + " (Task " + id + ") \xE2\x80\x94 SKIPPED (dependency failed)");
    }
    std::string out;
    for (std::size_t i = 0; i < sections.size(); ++i) out += (i ? "\n\n---\n\n" : "") + sections[i];
    return out;
}

}  // namespace orvo::agent::orchestration
