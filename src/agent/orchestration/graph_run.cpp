// A larger task split by a model call: one sub-task runs as a plain
// sub-agent; several run as a graph, each as soon as its prerequisites are
// done, with their results placed before its prompt.
#include <algorithm>
#include <map>

#include "agent/orchestration/decomposition.h"
#include "agent/orchestration/orchestrator.h"
#include "agent/orchestration/subagent_run.h"
#include "agent/orchestration/task_graph.h"
#include "agent/orchestration/task_metadata.h"
#include "agent/runner.h"
#include "core/channel.h"
#include "core/log.h"
#include "core/log_result.h"
#include "core/runtime.h"
#include "core/uuid.h"
#include "db/task_queries.h"

namespace orvo::agent::orchestration {
namespace {

const core::Logger& log() {
    static const core::Logger logger("orvo_agent::orchestrator");
    return logger;
}

// Returns an owned copy, empty when the text is all whitespace. For "  a b\n" b is 2 and e is 4,
// so three characters, "a b", are kept.
std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// What a finished job sends back to the loop in orchestrate. `id` is the sub-task's id within the
// graph, not its database row id.
struct GraphJobDone {
    std::string id;
    SubagentOutcome outcome;
};

}  // namespace

// Blocks the calling thread until the graph has drained. Only this thread touches the graph,
// `waiting` and `running`; the jobs report through the channel, so none of them needs a lock.
std::expected<tools::SubagentSpawnResult, std::string> Orchestrator::orchestrate(tools::SubagentSpawnRequest request) {
    log().info("Decomposing task into sub-tasks");
    auto tasks = decompose_task(*runner_, request.prompt);
    if (!tasks) return std::unexpected(tasks.error());
    if (tasks->size() == 1) {
        log().info("Single task decomposition \xE2\x80\x94 running directly");
        const SubTask& only = tasks->front();
        tools::SubagentSpawnRequest single;
        single.prompt = only.prompt;
        single.description = only.description;
        single.agent_type = only.agent_type;
        single.parent_session_key = request.parent_session_key;
        single.user_id = request.user_id;
        single.cancel = request.cancel;
        // Waiting makes this branch hand back a finished result, as the graph branch does.
        single.wait = true;
        single.inherit = request.inherit;
        return spawn(std::move(single));
    }

    TaskGraph graph(std::move(*tasks));
    // Runs before anything is stored or started, so a refused graph leaves no rows behind.
    if (auto invalid = graph.validate()) return std::unexpected(*invalid);
    const std::string graph_id = "dag-" + core::new_uuid_v4();
    log().info("Starting DAG execution", {{"task_id", graph_id}, {"sub_tasks", graph.size()}});
    if (store_) {
        db::NewSubagentTask row{graph_id, "dag", request.parent_session_key, request.user_id, request.prompt,
                                std::nullopt, std::string_view("DAG orchestration")};
        // The metadata belongs to the row, so it is written only once the row exists. A failed
        // insert does not stop the graph.
        if (db::create_subagent_task(*store_, row))
            core::warn_if_failed(
                log(), "failed to store task metadata",
                db::set_task_metadata(*store_, graph_id, task_metadata_json("graph", request.inherit)));
    }
    // A child of the request's token when there is one, else of the orchestrator's root, so
    // cancelling either parent reaches the sub-tasks.
    const core::CancellationToken cancel = request.cancel ? request.cancel->child() : root_.child();
    // Nobody answers a graph task's questions; at most half the model-call
    // permits in circulation run tasks of one graph, so that their own
    // calls always find a permit.
    tools::SubagentInheritance inherit = request.inherit;
    inherit.unattended = true;
    // With 8 permits 4 tasks run at once; with 1 the half is 0 and is raised to 1, as a limit of 0
    // would start nothing and end the loop at once.
    const std::size_t limit = std::max<std::size_t>(runner_->services().concurrency->effective() / 2, 1);

    // This frame keeps `done_tx` while each job gets a copy, so the loop below ends by its count
    // and not by the channel closing.
    auto [done_tx, done_rx] = core::unbounded_channel<GraphJobDone>();
    std::vector<std::string> waiting;  // ready, not yet started
    std::size_t running = 0;
    // Call it only for a ready id: the context is built from the results of the prerequisites.
    auto start = [&](const std::string& id) {
        const SubTask& node = *graph.node(id);
        const std::string context = graph.dependency_context(id);
        const std::string_view preamble = subagent_preamble(node.agent_type);
        const std::string full_prompt = std::string(preamble) + node.prompt;
        // The graph's own id is the prefix, so sub-task "2" gets "<graph id>-2" and equal sub-task
        // ids in two graphs do not collide.
        const std::string row_id = graph_id + "-" + id;
        const std::string session_key = "subagent:" + request.parent_session_key + ":" + id;
        if (store_) {
            // A named local because the row only holds a view of it, which must stay valid through
            // the insert.
            const std::string system_prompt = trimmed(preamble);
            db::NewSubagentTask row{row_id,       "subagent",    session_key,
                                    request.user_id, full_prompt, std::string_view(system_prompt),
                                    std::string_view(node.description)};
            if (db::create_subagent_task(*store_, row)) {
                core::warn_if_failed(log(), "failed to link sub-task to its graph",
                                     db::set_task_parent(*store_, row_id, graph_id));
                core::warn_if_failed(log(), "failed to store task metadata",
                                     db::set_task_metadata(*store_, row_id, task_metadata_json("graph", inherit)));
            }
        }
        // The id has already left `waiting`, so from here only the graph's own state keeps the
        // task from being queued again.
        graph.mark_running(id);
        ++running;
        // Prerequisite results come first, then a blank line, the preamble and the task's prompt.
        // The stored row has the prompt without these results.
        const std::string prompt = context.empty() ? full_prompt : context + "\n\n" + full_prompt;
        RunRequest run = build_subagent_run_request(session_key, prompt, node.model, request.user_id, cancel, 0, inherit);
        // Captures by value, with `self` keeping the orchestrator alive, and leaves the graph out.
        // Each job has to send one message, because the loop takes one off `running` per message.
        core::Runtime::global().post(
            [self = shared_from_this(), run = std::move(run), cancel, row_id, id, tx = done_tx]() mutable {
                if (self->store_)
                    core::warn_if_failed(log(), "failed to mark task running",
                                         db::mark_task_running(*self->store_, row_id));
                auto outcome = run_subagent(*self->runner_, std::move(run), cancel, SubagentWatch{});
                // Success, cancellation and runs without a store go through record_outcome; other
                // failures take the branch below.
                if (outcome || outcome.error().cancelled() || !self->store_) {
                    self->record_outcome(row_id, outcome);
                } else {
                    // Its graph reports the failure; nothing runs the task again.
                    core::warn_if_failed(log(), "failed to give up task",
                                         db::give_up_task(*self->store_, row_id, outcome.error().message));
                }
                (void)tx.send(GraphJobDone{id, std::move(outcome)});
            },
            "graph sub-task");
    };
    auto start_ready = [&] {
        // A task held back by the limit can be reported ready again on the next call, hence the
        // search. With a limit of 2 and tasks 1, 2 and 3 ready, 3 stays in `waiting` and must not
        // be added twice when 1 finishes.
        for (const auto& id : graph.ready_tasks()) {
            if (std::find(waiting.begin(), waiting.end(), id) == waiting.end()) waiting.push_back(id);
        }
        while (running < limit && !waiting.empty()) {
            // Copied, since the erase would invalidate a reference to the front element.
            const std::string id = waiting.front();
            waiting.erase(waiting.begin());
            start(id);
        }
    };
    start_ready();
    // The limit is at least 1, so after start_ready a count of 0 also means that `waiting` is
    // empty and nothing more can start.
    while (running > 0) {
        auto done = done_rx.recv();
        if (!done) break;
        --running;
        if (done->outcome) {
            // The length is logged before the next statement moves the output into the graph.
            log().info("Sub-task completed", {{"task_id", done->id}, {"output_len", done->outcome->size()}});
            graph.complete(done->id, std::move(*done->outcome));
        } else {
            log().warn("Sub-task failed", {{"task_id", done->id}, {"error", done->outcome.error().message}});
            // A failure does not end the loop; tasks the graph still reports as ready are started.
            graph.fail(done->id, done->outcome.error().message);
        }
        start_ready();
    }

    const std::string output = graph.combined_output();
    const bool success = !graph.any_failed();
    if (store_) {
        if (success) {
            core::warn_if_failed(log(), "failed to mark task completed",
                                 db::complete_live_task(*store_, graph_id, output));
        } else {
            // The caller has the answer now: nothing runs this graph again.
            core::warn_if_failed(log(), "failed to give up task",
                                 db::give_up_task(*store_, graph_id, "One or more sub-tasks failed"));
        }
    }
    log().info("DAG execution complete", {{"task_id", graph_id}, {"success", success}, {"output_len", output.size()}});
    // A graph with failed tasks is still a value, carrying the combined output next to the error;
    // the unexpected returns above are for graphs that never started.
    tools::SubagentSpawnResult result;
    result.task_id = graph_id;
    result.output = output;
    result.success = success;
    if (!success) result.error = "One or more sub-tasks failed";
    return result;
}

}  // namespace orvo::agent::orchestration
