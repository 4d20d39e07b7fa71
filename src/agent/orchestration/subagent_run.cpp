/*
 * Prepares the run request of a sub-agent and follows the run's event stream to an outcome. The
 * watch loop sleeps until an event, the next heartbeat or the stall limit, whichever comes first,
 * and gathers text while tool and usage events feed the progress messages. Questions that need a
 * person are passed to the parent's stream. A run that ends or stalls gives its text through the
 * finishing step, while cancellation and reported failures return without the text gathered so
 * far.
 */
#include "agent/orchestration/subagent_run.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agent/runner.h"
#include "agent/text_util.h"
#include "tools/plugin_call_rules.h"

namespace orvo::agent::orchestration {
namespace {

using Clock = std::chrono::steady_clock;

void append_unique(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

// Tool input is written by a model and may have any shape, so a non-object, a missing key and a
// non-string value all read as empty instead of throwing.
std::string string_member(const nlohmann::json& input, const char* key) {
    if (!input.is_object()) return {};
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

std::string heartbeat_text(const std::string& activity) {
    const std::string label = activity.empty() ? std::string("Working...") : "Working on: " + cut_bytes(activity, 50);
    return "\n_" + label + "_\n";
}

SubagentFailure cancelled_failure() { return {SubagentFailure::Kind::Cancelled, "Cancelled"}; }

}  // namespace

RunRequest build_subagent_run_request(const std::string& session_key, const std::string& prompt,
                                      const std::string& model_override, const std::string& user_id,
                                      const core::CancellationToken& cancel, std::uint64_t max_iterations,
                                      const tools::SubagentInheritance& inherit) {
    RunRequest r;
    r.session_key = session_key;
    r.prompt = prompt;
    r.model_override = model_override;
    r.user_id = user_id;
    r.cancel_token = cancel;
    r.max_iterations = max_iterations;
    // These two are fixed for sub-agents, whatever the caller's own run uses; the fields from
    // origin down are copied from the caller.
    r.memory_writes_disabled = true;
    r.reduced_prompt = true;
    r.origin = inherit.origin;
    r.unattended = inherit.unattended;
    r.full_access = inherit.full_access;
    r.agent_id = inherit.agent_id;
    r.allowed_paths = inherit.allowed_paths;
    r.permissions = inherit.permissions;
    r.resource_grants = inherit.resource_grants;
    r.operation_policy = inherit.operation_policy;
    r.working_folder = inherit.working_folder;
    return r;
}

// An empty list leaves the request's matching field as it was. Names join requested_tools without
// duplicates and in order, so calling this with a tool that is already requested does not list it
// twice.
void add_subagent_capabilities(RunRequest& request, const std::vector<std::string>& skills,
                               const std::vector<std::string>& plugins, const std::vector<std::string>& tools) {
    if (!skills.empty()) request.preload_skills = skills;
    if (!plugins.empty()) {
        request.preload_plugins = plugins;
        append_unique(request.requested_tools, std::string(tools::plugin_tool_name));
    }
    if (!tools.empty()) {
        request.preload_tools = tools;
        for (const auto& t : tools) append_unique(request.requested_tools, t);
    }
}

std::string tool_activity_label(std::string_view tool_name, const nlohmann::json& input) {
    const std::string resource = string_member(input, "resource");
    if (resource.empty()) return std::string(tool_name);
    if (tool_name == tools::plugin_tool_name) {
        const std::string command = string_member(input, "command");
        // Takes the first word of the command: for "  list --all" start is 2 and end is 6, which
        // gives "list". A blank command leaves the resource alone as the label.
        const auto start = command.find_first_not_of(" \t\r\n");
        if (start == std::string::npos) return resource;
        const auto end = command.find_first_of(" \t\r\n", start);
        return resource + ": " + command.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    const std::string action = string_member(input, "action");
    return action.empty() ? resource : resource + ": " + action;
}

// The marker is put in front before the length is checked, so cutting the tail cannot remove it,
// and a stalled run never gets the line for empty output. The notice is added after the cut, so
// the returned text can be longer than the cap.
std::string finish_subagent_output(std::string output, bool stalled) {
    if (stalled) {
        std::string marked(stall_marker);
        marked += output.empty() ? std::string(" (no output produced)") : "\n\n" + output;
        output = std::move(marked);
    }
    if (output.empty()) return "Sub-agent completed (no text output).";
    if (output.size() > subagent_output_cap) {
        // Taken before the cut, since the notice names the full length, marker included.
        const std::size_t total = output.size();
        output = cut_bytes(output, subagent_output_cap);
        output += "\n\n[Sub-agent output truncated: " + std::to_string(total) + " chars total, showing first " +
                  std::to_string(subagent_output_cap) + ".]";
    }
    return output;
}

SubagentOutcome run_subagent(const Runner& runner, RunRequest request, const core::CancellationToken& cancel,
                             SubagentWatch watch) {
    auto started = runner.run(std::move(request));
    if (!started)
        return std::unexpected(SubagentFailure{SubagentFailure::Kind::StartFailed,
                                               "Failed to start sub-agent: " + started.error().message});
    RunEventReceiver events = std::move(*started);

    std::string output;
    std::string activity;
    std::uint64_t tool_count = 0;
    std::uint32_t token_count = 0;  // wraps as the signed count it is reported as
    bool stalled = false;
    // The stall clock starts with the run, so a run that never sends an event is stopped as well.
    auto last_activity = Clock::now();
    auto next_tick = Clock::now() + watch.heartbeat;

    // Sends the running totals with each message. An empty operation means that a tool has
    // finished and only the counts are news.
    auto relay = [&](std::string operation) {
        if (!watch.progress) return;
        (void)watch.progress->tx.send(WorkerProgress{watch.progress->task_id, std::move(operation), tool_count,
                                                     static_cast<std::int32_t>(token_count)});
    };
    auto forward = [&](RunEvent e) {
        if (watch.parent_events) (void)watch.parent_events->send(std::move(e));
    };

    while (true) {
        auto now = Clock::now();
        // A stall is not reported as a cancellation: the token is cancelled to stop the run, but
        // the loop is left at once, before the cancellation checks below, and the text so far is
        // returned with the marker.
        if (watch.stall_timeout && now >= last_activity + *watch.stall_timeout) {
            cancel.cancel();
            stalled = true;
            break;
        }
        if (now >= next_tick) {
            if (watch.parent_events) (void)watch.parent_events->send(text_event(heartbeat_text(activity)));
            // Counted from now and not from the missed tick, so a late wake-up gives one heartbeat
            // rather than a burst.
            next_tick = now + watch.heartbeat;
        }
        // With a heartbeat of 30 s, a limit of 120 s and no events, the loop wakes at about 30, 60
        // and 90 s to send a heartbeat and at 120 s to stop the run.
        auto deadline = next_tick;
        if (watch.stall_timeout) deadline = std::min(deadline, last_activity + *watch.stall_timeout);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions of a millisecond and the deadline may already have passed, so
        // the wait is raised to at least 1 ms.
        auto got = events.recv_until(cancel, std::max(wait, std::chrono::milliseconds(1)));
        if (!got) {
            if (got.error() == core::RecvError::Cancelled) return std::unexpected(cancelled_failure());
            // A stream that closes without a final event counts as a normal end, with the text
            // received so far.
            if (got.error() == core::RecvError::Closed) break;
            continue;  // a time-out: a tick or the stall check is due
        }
        // An event can still be received after cancellation; it is dropped, so that cancellation
        // decides the outcome.
        if (cancel.is_cancelled()) return std::unexpected(cancelled_failure());
        // Any event resets the stall clock, including kinds the visitor ignores. Heartbeats sent
        // to the parent do not.
        last_activity = Clock::now();
        bool finished = false;
        std::optional<std::string> failure;
        // The typed handlers win over the generic last one, which accepts the remaining event
        // kinds and does nothing. A return inside a handler would leave only that handler, so the
        // end of the run is noted in variables and acted on below.
        std::visit(overloaded{
                       [&](const TextDelta& e) { output += e.text; },
                       [&](const ToolStart& e) {
                           const std::string label =
                               tool_activity_label(e.name, e.input ? *e.input : nlohmann::json());
                           activity = label;
                           relay(label);
                       },
                       [&](const ToolResult&) {
                           ++tool_count;
                           relay({});
                       },
                       [&](const RunFailed& e) {
                           if (!e.message.empty()) failure = e.message;
                       },
                       [&](const RunDone&) { finished = true; },
                       [&](const UsageReport& e) { token_count += e.usage.input_tokens + e.usage.output_tokens; },
                       [&](const ApprovalRequest& e) { forward(e); },
                       [&](const AskRequest& e) { forward(e); },
                       [&](const PlanApproval& e) { forward(e); },
                       [](const auto&) {},
                   },
                   *got);
        // A failure takes precedence over the text: what was gathered is not returned.
        if (failure) return std::unexpected(SubagentFailure{SubagentFailure::Kind::RunFailed, std::move(*failure)});
        if (finished) break;
    }
    return finish_subagent_output(std::move(output), stalled);
}

}  // namespace orvo::agent::orchestration
