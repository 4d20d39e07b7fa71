#pragma once
// Sub-agent orchestration: spawning one sub-agent (waited for or in the
// background), several at once, listing, status and cancellation, and
// picking up unfinished background tasks after a restart.
//
// Every running sub-agent has an entry in the registry (task id,
// description, "running", its token) and a `pending_tasks` row. Tokens are
// children of the caller's, so cancelling a run reaches its sub-agents and
// theirs. At most two levels of sub-agents run below a top-level run.
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "agent/orchestration/subagent_outcome.h"
#include "core/cancellation.h"
#include "tools/agent_tool/subagent_orchestrator.h"

namespace orvo::db {
class Store;
}

namespace orvo::agent {
class Runner;
}

namespace orvo::agent::orchestration {

struct SubagentEntry {
    std::string task_id;
    std::string description;
    std::string status;  // "running" while registered
    core::CancellationToken cancel;
};

class SubagentRegistry {
public:
    void insert(SubagentEntry entry) {
        std::unique_lock lk(mu);
        entries[entry.task_id] = std::move(entry);
    }
    void remove(const std::string& task_id) {
        std::unique_lock lk(mu);
        entries.erase(task_id);
    }
    mutable std::shared_mutex mu;
    std::map<std::string, SubagentEntry> entries;
};

inline constexpr std::size_t max_subagent_depth = 2;
inline constexpr std::size_t max_parallel_tasks = 10;

// "[EXPLORE agent ...", "[PLANNING agent ..." or the general line, each
// ending with two line breaks; the type compared lower-cased.
std::string_view subagent_preamble(std::string_view agent_type);

// Puts work on a lane of the server (lane name, label, the work); absent:
// the work starts on a task of its own.
using LaneEnqueue = std::function<void(std::string lane, std::string label, std::function<void()> work)>;

struct OrchestratorOptions {
    LaneEnqueue enqueue;
    // How long a parallel worker may show no activity; the heartbeat period
    // towards the calling run.
    std::chrono::milliseconds stall_timeout{120'000};
    std::chrono::milliseconds heartbeat{30'000};
};

class Orchestrator final : public tools::SubagentOrchestrator,
                           public std::enable_shared_from_this<Orchestrator> {
public:
    Orchestrator(std::shared_ptr<const Runner> runner, std::shared_ptr<db::Store> store,
                 OrchestratorOptions options = {});

    std::expected<tools::SubagentSpawnResult, std::string> spawn(tools::SubagentSpawnRequest request) override;
    std::expected<tools::SubagentSpawnResult, std::string> orchestrate(tools::SubagentSpawnRequest request) override;
    void cancel(const std::string& task_id) override;
    std::expected<std::string, std::string> status(const std::string& task_id) override;
    std::vector<tools::ActiveSubagent> list() override;
    std::expected<tools::SubagentSpawnResult, std::string> spawn_parallel(
        std::vector<tools::SubagentSpawnRequest> requests, std::shared_ptr<RunEventSender> events) override;
    void recover() override;

    // Cancels every sub-agent started here (shutdown).
    void cancel_all();

    const std::shared_ptr<SubagentRegistry>& registry() const { return registry_; }

private:
    struct Prepared {
        std::string task_id;
        std::string session_key;
        core::CancellationToken cancel;
        std::string run_prompt;
    };
    // Ids, key, token and prompt of one sub-agent, its row (`mode` is kept
    // in the row's metadata) and its registry entry.
    Prepared prepare(const tools::SubagentSpawnRequest& request, std::string_view mode);
    void respawn(const struct RecoveredTask& task);
    void record_outcome(const std::string& task_id, const SubagentOutcome& outcome);

    std::shared_ptr<const Runner> runner_;
    std::shared_ptr<db::Store> store_;
    OrchestratorOptions options_;
    std::shared_ptr<SubagentRegistry> registry_ = std::make_shared<SubagentRegistry>();
    // The parent of tokens that have no caller (recovery re-runs).
    core::CancellationToken root_;
};

}  // namespace orvo::agent::orchestration
