#pragma once
// Start-up of the workflow engine's event side: the subscription table the
// agent workers fill, and the `emit` tool registered on the registry with
// the sending end of the tool event bus. The dispatcher that reads the bus
// is started by whoever runs inline workflows (start_event_dispatcher).
#include <memory>

#include "tools/events.h"
#include "workflow/event_subscriptions.h"

namespace orvo::tools {
class ToolRegistry;
}

namespace orvo::workflow {

struct WorkflowEngineHandle {
    std::shared_ptr<EventSubscriptionTable> subscriptions;
    tools::ToolEventSender events;  // what runs hand their emit tools
};

WorkflowEngineHandle start_workflow_engine(tools::ToolRegistry& registry, tools::ToolEventSender events);

}  // namespace orvo::workflow
