#pragma once
// One sub-agent run: the run request a sub-agent gets, and the watch over
// its event stream that collects its answer, keeps the calling run informed
// and stops it on cancellation or inactivity.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/run_events.h"
#include "agent/orchestration/subagent_outcome.h"
#include "agent/run_request.h"
#include "core/channel.h"
#include "tools/agent_tool/subagent_orchestrator.h"

namespace orvo::agent {
class Runner;
}

namespace orvo::agent::orchestration {

inline constexpr std::size_t subagent_output_cap = 32'000;
inline constexpr std::string_view stall_marker = "[partial \xE2\x80\x94 worker stalled after 120s of no activity]";

// A parallel worker's activity, sent to its coordinator.
struct WorkerProgress {
    std::string task_id;
    std::string current_operation;
    std::uint64_t tool_count = 0;
    std::int32_t token_count = 0;
};

// A worker's last word to its coordinator: its outcome.
struct WorkerDone {
    std::string task_id;
    std::string description;
    SubagentOutcome outcome;
};

using WorkerMessage = std::variant<WorkerProgress, WorkerDone>;

struct ProgressRelay {
    std::string task_id;
    core::Sender<WorkerMessage> tx;
};

// The run request of a sub-agent: its key, prompt, model, owner, the
// "subagent" lane, the same token and the iteration cap; memory writes off
// and the reduced prompt, as a forked run has. The caller's permissions,
// policies and working folder carry over; full access only when the caller
// had it.
RunRequest build_subagent_run_request(const std::string& session_key, const std::string& prompt,
                                      const std::string& model_override, const std::string& user_id,
                                      const core::CancellationToken& cancel, std::uint64_t max_iterations,
                                      const tools::SubagentInheritance& inherit);

// Skills and plugins to pre-load, and the tools whose guides are loaded and
// which the run enables ("plugin" too when plugins are given).
void add_subagent_capabilities(RunRequest& request, const std::vector<std::string>& skills,
                               const std::vector<std::string>& plugins, const std::vector<std::string>& tools);

// "resource: action" of a call, "resource: first word of command" for the
// plugin tool, the resource alone, or the tool's name without a resource.
std::string tool_activity_label(std::string_view tool_name, const nlohmann::json& input);

// The sub-agent's collected text as its caller gets it: the stall marker
// first when it stalled, a fixed line when empty, cut to 32,000 bytes with
// a notice naming the full length.
std::string finish_subagent_output(std::string output, bool stalled);

struct SubagentWatch {
    std::optional<ProgressRelay> progress;
    std::optional<std::chrono::milliseconds> stall_timeout;
    std::shared_ptr<RunEventSender> parent_events;
    std::chrono::milliseconds heartbeat{30'000};
};

// Starts the run and follows it to its end; the text, or why there is none.
SubagentOutcome run_subagent(const Runner& runner, RunRequest request,
                                                     const core::CancellationToken& cancel, SubagentWatch watch);

}  // namespace orvo::agent::orchestration
