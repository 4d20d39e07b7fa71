#pragma once
// The tuning pass: agents that opted into self-improvement ("staged" or
// "auto" learning) and whose binding runs failed at least twice in the last
// seven days get one model call over the evidence of their runs, which may
// propose one edit to one binding. A proposal that passes the check every
// binding save passes becomes a pending "workflow" write: staged for the
// owner, or applied at once in "auto" mode — unless it changes the
// binding's trigger type or names a tool or command the binding did not
// have. An agent with a workflow proposal of the last seven days, of any
// status, is passed over.
//
//   run_tuning_pass(TuningPass{store, hub, providers, apply});
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "server/workflows/workflow_error.h"

namespace orvo::db {
class Store;
}
namespace orvo::agent {
class ProviderList;
}
namespace orvo::qapp::agent {
struct WorkflowBinding;
}

namespace orvo::server {

class EventHub;

// Replaces one binding of an agent (the manager's apply, which also
// restarts the agent's worker).
using ApplyBinding = std::function<WorkflowResult<void>(const std::string& agent_id, const std::string& binding_name,
                                                        const nlohmann::json& definition)>;

struct TuningPass {
    std::shared_ptr<db::Store> store;
    std::shared_ptr<EventHub> hub;
    std::shared_ptr<agent::ProviderList> providers;
    ApplyBinding apply;
};

// Walks the newest 500 agents; ends early without a provider.
void run_tuning_pass(const TuningPass& pass);

// Why an automatic edit may not replace `current` by `proposed`: a new
// trigger type, or a tool (MCP server) or command no activity had; none
// when it may.
std::optional<std::string> auto_edit_refusal(const qapp::agent::WorkflowBinding& current,
                                             const qapp::agent::WorkflowBinding& proposed);

}  // namespace orvo::server
