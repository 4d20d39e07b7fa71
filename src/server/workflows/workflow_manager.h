#pragma once
// The one service through which workflows are run and stopped: a run of a
// stored workflow (its row written here, then executed on a task of its
// own, the caller getting the run id at once), an inline run of a definition
// text that an agent owns (the entry the event dispatcher and the agent
// bindings use), cancellation of one run or of all, and the set-once slot
// of the agent worker registry.
//
//   auto run_id = manager->run("digest", json{{"topic", "x"}}, "manual");
//   if (!run_id) return error(run_id.error().message());   // "workflow is disabled", ...
//   manager->cancel_run(*run_id);                           // row "cancelled" at once
//
// Every failure is a WorkflowError: its kind and its message text. A run's token sits in the table of
// active runs from the moment its row exists until its task ends.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"
#include "core/json_value.h"
#include "server/workflows/binding_run_limits.h"
#include "server/workflows/workflow_error.h"
#include "server/workflows/workflow_summaries.h"
#include "tools/events.h"

namespace orvo::db {
class Store;
struct WorkflowRow;
}  // namespace orvo::db
namespace orvo::agent {
class ProviderList;
}
namespace orvo::tools {
class ToolRegistry;
class SkillLoader;
}  // namespace orvo::tools
namespace orvo::workflow {
struct WorkflowDef;
}

namespace orvo::server {

class EventHub;

// What the manager works with; the store and hub are required.
struct WorkflowManagerParts {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<agent::ProviderList> providers;  // runs use the first entry
    std::shared_ptr<tools::ToolRegistry> tools;
    std::optional<tools::ToolEventSender> event_bus;  // completion and failure events
    std::shared_ptr<tools::SkillLoader> skills;
    std::filesystem::path data_dir;  // holds the workflow folders an uninstall may remove from
    std::size_t binding_run_permits = k_binding_run_permits;  // one binding's runs going at once
};

// An inline run of a definition owned by an agent (a binding, or an event
// subscription of one).
struct InlineRun {
    std::string definition;  // workflow JSON text
    core::JsonValue inputs;
    std::string trigger_type;
    std::optional<std::string> trigger_detail;  // the binding name, optionally ":" and more
    std::string agent_id;
    std::optional<std::string> emit_name;
};

// The owner's approval of a run parked under an agent's binding: the
// binding's current definition text. Only the approval answer resumes.
struct ResumeRun {
    std::string run_id;
    std::string definition;
    std::string agent_id;
    std::string binding_name;
};

using ManagerResult = WorkflowResult<std::string>;

class WorkflowManager : public std::enable_shared_from_this<WorkflowManager> {
public:
    static std::shared_ptr<WorkflowManager> create(WorkflowManagerParts parts);

    // Starts a run of the stored workflow `workflow_id`, or of an agent's
    // binding named by its address "agent:{agent id}:{binding}"; the run id.
    ManagerResult run(const std::string& workflow_id, const nlohmann::json& inputs, const std::string& trigger_type);
    // The scheduler's run of an agent's binding: refused with "automation is
    // disabled" unless the binding is there and active and its agent is
    // there and enabled; otherwise as run with the trigger type "schedule".
    ManagerResult run_scheduled_binding(const std::string& agent_id, const std::string& binding_name);
    // Starts an inline run; the run id. Inputs (an object) lacking a member
    // of the agent's saved input values get it (names beginning with "_"
    // left out). A run of a binding (a trigger detail) waits its turn among
    // that binding's runs. Refused while the binding is switched off.
    ManagerResult run_inline(InlineRun run);
    // Continues a parked run from its suspension, which is taken at once
    // (a second approval finds none: "no suspension for run R"); the run id.
    ManagerResult resume_inline(ResumeRun run);

    // Signals the run's token, marks its row "cancelled" and tells the
    // clients; a run parked for approval is ended in the database (its
    // suspension dropped); "no active run found: R" for any other run.
    WorkflowResult<void> cancel_run(const std::string& run_id);
    // The same for every run of the agent's bindings.
    void cancel_agent_runs(const std::string& agent_id);
    // Every run still going (shutdown); the number cancelled.
    std::size_t cancel_all_runs();
    // The runs of a stored workflow still going.
    std::vector<std::string> active_runs_of(const std::string& workflow_id) const;
    // Blocks until none of `run_ids` is going (every run when empty) or
    // `timeout` passed; true when none is.
    bool wait_runs_ended(const std::vector<std::string>& run_ids, std::chrono::milliseconds timeout) const;

    // ---- the catalogue, as tools and the scheduler ask for it ----

    // The agent's bindings first (bare names as ids), then the newest 100
    // stored workflows; what cannot be read is logged and left out.
    std::vector<WorkflowInfo> list(const std::string& agent_id) const;
    // The agent's binding named so (or by its slug), with its binding
    // address as id; else a stored workflow by id or, case ignored, by name.
    WorkflowResult<WorkflowInfo> search(const std::string& agent_id, const std::string& query) const;
    // The newest runs of a stored workflow or of a binding address.
    std::vector<WorkflowRunInfo> list_recent_runs(const std::string& workflow_id, std::int64_t limit) const;
    WorkflowResult<WorkflowRunInfo> run_status(const std::string& run_id) const;
    // Flips a stored workflow or a binding address (the agent's worker then
    // restarted); the new state.
    WorkflowResult<bool> toggle(const std::string& workflow_id) const;
    // Uninstalls a stored workflow named by id or, case ignored, by name.
    WorkflowResult<void> delete_workflow(const std::string& id_or_name);

    // ---- an agent's bindings changed ----

    // Saves a binding under the slug of its display name (save_binding) and
    // restarts the agent's worker so that it runs the change; the name.
    WorkflowResult<std::string> save_binding(const std::string& agent_id, std::string_view display_name,
                                             const nlohmann::json& definition) const;
    // Replaces one binding (apply_binding_definition), then the same restart.
    WorkflowResult<void> apply_binding_definition(const std::string& agent_id, const std::string& binding_name,
                                                  const nlohmann::json& definition) const;
    // The daily review of agents' failing bindings (tuning_pass.h), its
    // automatic edits applied as apply_binding_definition above.
    void run_tuning_pass() const;

    // Restarts the agent's worker when the registry is set and the agent is
    // loaded for work; otherwise nothing.
    void restart_agent_worker_if_active(const std::string& agent_id) const;

    // The agent worker registry, set once during start-up with the restart
    // of an agent's worker (which does nothing for an agent not loaded for
    // work); a second set is refused (false).
    using WorkerRestart = std::function<void(const std::string& agent_id)>;
    bool set_workers(std::shared_ptr<void> workers, WorkerRestart restart = {});
    std::shared_ptr<void> workers() const;

    const WorkflowManagerParts& parts() const { return parts_; }

private:
    explicit WorkflowManager(WorkflowManagerParts parts)
        : parts_(std::move(parts)), permits_(parts_.binding_run_permits) {}

    struct ActiveRun {
        core::CancellationToken token;
        std::string workflow_id;
        std::string agent_id;  // empty for a stored workflow's run
        bool closing = false;  // its outcome is being reported: no cancel reaches it
    };
    struct Execution;

    ManagerResult run_binding(const BindingAddress& address, const nlohmann::json& inputs,
                              const std::string& trigger_type);
    std::shared_ptr<Execution> inline_execution(workflow::WorkflowDef def, core::JsonValue inputs,
                                                const std::string& trigger_type,
                                                const std::optional<std::string>& trigger_detail,
                                                const std::string& agent_id);
    void start_execution(std::shared_ptr<Execution> exec);
    void execute(Execution& exec);
    // Whether the run was cancelled; from here on a cancel finds no run.
    bool close(const Execution& exec);
    void finish(const std::string& run_id);
    // Starts the lesson review of a failed inline run for a learning agent.
    void review_failure(const Execution& exec, const std::string& failure) const;
    WorkflowResult<void> cancel_parked_run(const std::string& run_id);

    WorkflowManagerParts parts_;
    mutable std::mutex runs_mu_;
    mutable std::condition_variable runs_cv_;
    std::map<std::string, ActiveRun> runs_;
    BindingPermitTable permits_;
    BindingFailureCounts failures_;
    mutable std::mutex workers_mu_;
    std::shared_ptr<void> workers_;
    WorkerRestart restart_worker_;
};

// The definition of a stored workflow: its package's workflow.json when
// `qapp_path` is a folder holding one, otherwise the stored text. A failure
// is the reader's display text ("parse error: ..."), of kind InvalidInput,
// or the file's (Storage).
WorkflowResult<workflow::WorkflowDef> load_workflow_definition(const db::WorkflowRow& row);

}  // namespace orvo::server
