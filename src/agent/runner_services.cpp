/*
 * Gathers the objects the server started into the one RunnerServices value that a Runner is built
 * from. Providers, models and concurrency replace the member's default only when their handle is
 * set; most other handles are moved across as they are, null included. The caller can put the
 * result of start_run_hooks into the parts first, so that runs share one hook registry and one
 * objective tracker.
 */
#include "agent/runner_services.h"

#include "agent/goals/objective.h"
#include "agent/memory/memory_search_adapter.h"
#include "agent/turn/turn_inputs.h"
#include "qapp/hooks/hook_registry.h"
#include "tools/browser_session.h"
#include "tools/registry.h"

namespace orvo::agent {

RunHooks start_run_hooks() { return {std::make_shared<qapp::HookRegistry>(), std::make_shared<ObjectiveTracker>()}; }

RunnerServices runner_services(RunnerParts parts) {
    RunnerServices services;
    services.hooks = std::move(parts.hooks);
    services.objectives = std::move(parts.objectives);
    services.sessions = std::move(parts.sessions);
    // The weak handle keeps this callback from holding the registry alive; once the registry is
    // gone the call does nothing. It must be taken before parts.tools is moved below, as a
    // moved-from handle would leave it empty and no browser session would be closed.
    services.cleanup_browser_session = [tools = std::weak_ptr<tools::ToolRegistry>(parts.tools)](
                                           const std::string& id) {
        if (auto t = tools.lock()) tools::close_browser_session(*t, id);
    };
    if (parts.providers) services.providers = std::move(parts.providers);
    if (parts.models) services.models = std::move(parts.models);
    services.tool_registry = std::move(parts.tools);
    if (parts.concurrency) services.concurrency = std::move(parts.concurrency);
    services.pending_approvals = std::move(parts.pending_approvals);
    services.store = std::move(parts.store);
    services.plan_approvals = std::move(parts.plan_approvals);
    services.pending_asks = std::move(parts.pending_asks);
    services.data_dir = std::move(parts.data_dir);
    if (parts.memory_search) services.memory_searcher = std::make_shared<memory::MemorySearchRecall>(parts.memory_search);
    services.memory_embedder = std::move(parts.memory_embedder);
    services.start_chat_title = std::move(parts.start_chat_title);
    services.tool_batch_summaries = true;
    services.skill_loader = std::move(parts.skill_loader);
    services.presence = std::move(parts.presence);
    services.pending_steering = std::make_shared<SteeringQueue>();
    return services;
}

}  // namespace orvo::agent
