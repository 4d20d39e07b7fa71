#pragma once
// What the `agent` tool asks of sub-agent orchestration, and the set-once
// slot through which it finds the orchestrator. The orchestrator itself
// lives in agent/orchestration; start-up fills the slot once it exists.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/cancellation.h"
#include "tools/operations.h"
#include "tools/tool_context.h"

namespace orvo::tools {

// What a sub-agent takes over from the run that starts it: it may do no
// more than its caller.
struct SubagentInheritance {
    Origin origin = Origin::User;
    bool unattended = false;
    bool full_access = false;
    std::string agent_id;
    std::vector<std::string> allowed_paths;
    std::optional<std::map<std::string, bool>> permissions;
    std::optional<std::map<std::string, std::string>> resource_grants;
    std::optional<OperationPolicy> operation_policy;
    std::string working_folder;  // the caller's; empty: none
};

struct SubagentSpawnRequest {
    std::string prompt;
    std::string description;
    std::string agent_type;  // "explore", "plan", anything else: general
    std::string model_override;
    std::string parent_session_key;
    std::string user_id;
    std::vector<std::string> skills;
    std::vector<std::string> plugins;
    std::vector<std::string> tools;
    std::optional<core::CancellationToken> cancel;
    std::uint64_t max_iterations = 0;  // 0: not set
    std::shared_ptr<agent::RunEventSender> parent_events;
    bool wait = true;
    SubagentInheritance inherit;
    // The agent the sub-agent runs as (a delegation's target); empty: the
    // caller's (inherit.agent_id).
    std::string target_agent_id;
};

struct SubagentSpawnResult {
    std::string task_id;
    std::string output;
    std::optional<std::string> error;
    bool success = true;
};

struct ActiveSubagent {
    std::string task_id;
    std::string description;
    std::string status;
};

// Every operation blocks its caller until it has its answer; a refusal or
// failure comes back as the error text.
class SubagentOrchestrator {
public:
    virtual ~SubagentOrchestrator() = default;

    virtual std::expected<SubagentSpawnResult, std::string> spawn(SubagentSpawnRequest request) = 0;
    // Splits `task` into sub-tasks and runs them; the request carries the
    // caller's key, token and inheritance (its prompt is the task).
    virtual std::expected<SubagentSpawnResult, std::string> orchestrate(SubagentSpawnRequest request) = 0;
    virtual void cancel(const std::string& task_id) = 0;
    virtual std::expected<std::string, std::string> status(const std::string& task_id) = 0;
    virtual std::vector<ActiveSubagent> list() = 0;
    virtual std::expected<SubagentSpawnResult, std::string> spawn_parallel(
        std::vector<SubagentSpawnRequest> requests, std::shared_ptr<agent::RunEventSender> events) = 0;
    virtual void recover() = 0;
};

// Empty until start-up fills it, then holds the orchestrator until
// shutdown; a read never waits on anything but a short lock.
class OrchestratorSlot {
public:
    // An error text ("orchestrator handle set twice") on a second fill.
    std::expected<void, std::string> set(std::shared_ptr<SubagentOrchestrator> orchestrator) {
        std::lock_guard lk(mu_);
        if (value_) return std::unexpected(std::string("orchestrator handle set twice"));
        value_ = std::move(orchestrator);
        return {};
    }
    std::shared_ptr<SubagentOrchestrator> get() const {
        std::lock_guard lk(mu_);
        return value_;
    }
    // At shutdown: the orchestrator holds the runner, whose tools hold this
    // slot, so the slot lets it go for all of them to be freed.
    void clear() {
        std::lock_guard lk(mu_);
        value_.reset();
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<SubagentOrchestrator> value_;
};

}  // namespace orvo::tools
