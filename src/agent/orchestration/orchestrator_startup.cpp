#include "agent/orchestration/orchestrator_startup.h"

#include "agent/orchestration/structured_runner.h"
#include "agent/runner.h"
#include "core/log.h"
#include "tools/agent_tool/structured_runner_slot.h"
#include "tools/agent_tool/subagent_orchestrator.h"

namespace orvo::agent::orchestration {

Orchestration start_orchestration(const std::shared_ptr<Runner>& runner, std::shared_ptr<db::Store> store,
                                  std::shared_ptr<tools::ToolRegistry> tools, tools::OrchestratorSlot& slot,
                                  tools::StructuredRunnerSlot* runners, LaneEnqueue enqueue) {
    Orchestration out;
    if (!runner) return out;
    out.structured_runner = std::make_shared<StructuredAgent>(runner->services().providers, std::move(tools),
                                                              runner->services().concurrency);
    OrchestratorOptions options;
    options.enqueue = std::move(enqueue);
    out.orchestrator = std::make_shared<Orchestrator>(runner, std::move(store), options);
    if (auto r = slot.set(out.orchestrator); !r) {
        core::Logger("orvo_server").warn(r.error());
    } else {
        out.orchestrator->recover();
    }
    if (runners) runners->set(out.structured_runner);
    return out;
}

}  // namespace orvo::agent::orchestration
