#pragma once
// What the `work` tool asks of the workflow manager, for one calling agent
// (the empty id: a session without an agent). The server implements it over
// its manager; each operation answers a value or the manager's error text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvo::tools {

struct WorkflowSummary {
    std::string id;
    std::string name;
    std::string version;
    std::string description;
    bool is_enabled = true;
    std::uint64_t trigger_count = 0;
    std::uint64_t activity_count = 0;
};

struct WorkflowRunSummary {
    std::string id;
    std::string workflow_id;
    std::string status;
    std::string trigger_type;
    std::optional<std::int64_t> total_tokens_used;
    std::optional<std::string> error;
    std::int64_t started_at = 0;
    std::optional<std::int64_t> completed_at;
};

template <class T>
using WorkflowOpResult = std::expected<T, std::string>;

// Every operation that names a workflow or a run reaches only the agent's
// own bindings and the standalone workflows.
class WorkflowOps {
public:
    virtual ~WorkflowOps() = default;
    virtual std::vector<WorkflowSummary> list_workflows_for_agent(const std::string& agent_id) const = 0;
    virtual WorkflowOpResult<WorkflowSummary> create_agent_workflow(const std::string& agent_id,
                                                                    const std::string& name,
                                                                    const std::string& definition) const = 0;
    virtual WorkflowOpResult<void> delete_agent_workflow(const std::string& agent_id,
                                                         const std::string& name) const = 0;
    virtual WorkflowOpResult<WorkflowSummary> install_workflow_code(const std::string& code) const = 0;
    virtual WorkflowOpResult<void> uninstall_workflow(const std::string& agent_id, const std::string& id) const = 0;
    virtual WorkflowOpResult<void> cancel_workflow_run(const std::string& agent_id,
                                                       const std::string& run_id) const = 0;
    virtual WorkflowOpResult<WorkflowSummary> find_workflow(const std::string& agent_id,
                                                            const std::string& query) const = 0;
    virtual WorkflowOpResult<std::string> run_workflow(const std::string& id, const nlohmann::json& inputs,
                                                       const std::string& trigger_type) const = 0;
    virtual std::vector<WorkflowRunSummary> recent_runs(const std::string& id, std::int64_t limit) const = 0;
    virtual WorkflowOpResult<bool> toggle_workflow(const std::string& id) const = 0;
};

}  // namespace orvo::tools
