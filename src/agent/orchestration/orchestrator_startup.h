#pragma once
// Sub-agent orchestration as the server starts it: the structured sub-agent
// runner for tool code, the orchestrator over the runner and the store, put
// in the slot the `agent` tool reads, and the recovery of unfinished
// sub-agent tasks (re-runs go through `enqueue` when one is given); then the
// structured runner goes into the tools' slot for it.
#include <memory>

#include "agent/orchestration/orchestrator.h"

namespace orvo::tools {
class OrchestratorSlot;
class StructuredRunnerSlot;
class ToolRegistry;
}  // namespace orvo::tools

namespace orvo::agent::orchestration {

class StructuredAgent;

struct Orchestration {
    std::shared_ptr<StructuredAgent> structured_runner;
    std::shared_ptr<Orchestrator> orchestrator;
};

// Needs the runner; without one nothing is made. A slot already filled is
// warned about and the orchestrator recovers nothing. `runners` may be null.
Orchestration start_orchestration(const std::shared_ptr<Runner>& runner, std::shared_ptr<db::Store> store,
                                  std::shared_ptr<tools::ToolRegistry> tools, tools::OrchestratorSlot& slot,
                                  tools::StructuredRunnerSlot* runners, LaneEnqueue enqueue);

}  // namespace orvo::agent::orchestration
