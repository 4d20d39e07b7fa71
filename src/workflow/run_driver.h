#pragma once
// One run of a workflow: its workflow_runs row (created, or an existing
// run continued), the activities one after another with their result rows,
// the run's token total against its budget, and the final row.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "tools/events.h"
#include "workflow/activity_runner.h"

namespace orvo::tools {
class Tool;
}

namespace orvo::workflow {

struct WorkflowDef;

struct RunRequest {
    const WorkflowDef* definition = nullptr;
    const nlohmann::json* inputs = nullptr;
    std::string agent_id;
    std::string trigger_type = "manual";
    std::optional<std::string> trigger_detail;
    // The manager's run id: the row is continued, not created.
    std::optional<std::string> existing_run_id;
    std::optional<std::string> emit_override;
    const ResumeState* resume = nullptr;
    // The registry tools the activities may be offered (proxies of the
    // registry's tools); each activity's list is narrowed to what it names.
    std::vector<std::shared_ptr<tools::Tool>> tools;
    // With the bus, every activity also gets an emit tool of the run.
    std::optional<tools::ToolEventSender> event_bus;
    const SkillTexts* skill_texts = nullptr;
    const ApprovalContext* approval = nullptr;
    ActivityUpdateSink updates;
    StreamRetryPolicy retry;
    core::CancellationToken cancel = core::CancellationToken::none();
};

struct RunOutcome {
    std::string run_id;
    std::string output;
};

// The services a run needs; the store and provider outlive the call.
struct RunServices {
    const db::Store* store = nullptr;
    ai::ProviderHandle provider;
};

WorkflowResult<RunOutcome> run_workflow(const RunServices& services, const RunRequest& request);

}  // namespace orvo::workflow
