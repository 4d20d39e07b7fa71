#pragma once
// The `emit` tool: puts an event on the tool event bus, where the workflow
// event dispatcher starts the workflows subscribed to its source.
#include <cstdint>
#include <memory>

#include "tools/events.h"
#include "tools/tool.h"

namespace orvo::tools {

// `depth` is stamped on every event the tool sends (a workflow run's emit
// tool carries one more than the event that started the run).
std::shared_ptr<Tool> make_emit_tool(ToolEventSender tx, std::uint32_t depth = 0);

}  // namespace orvo::tools
