/*
 * Registers the emit tool while the sender is still intact, then moves that sender into the
 * returned handle beside an empty table.
 */
#include "workflow/engine_start.h"

#include "tools/registry.h"
#include "tools/workflow_control/emit_tool.h"

namespace orvo::workflow {

WorkflowEngineHandle start_workflow_engine(tools::ToolRegistry& registry, tools::ToolEventSender events) {
    registry.register_tool(tools::make_emit_tool(events));
    return {std::make_shared<EventSubscriptionTable>(), std::move(events)};
}

}  // namespace orvo::workflow
