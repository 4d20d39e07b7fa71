#pragma once
// The tool event bus: one unbounded in-process channel on which tools,
// installs, lifecycle steps and triggers post events that may start
// workflows; the workflow event dispatcher is its one receiver.
#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/channel.h"
#include "core/json_value.h"

namespace orvo::tools {

struct ToolEvent {
    std::string source;  // the event name subscriptions match ("agent.installed", ...)
    std::string origin;  // who emitted it
    core::JsonValue payload;
    std::uint64_t timestamp = 0;  // Unix seconds; 0 before the epoch
    // How many workflow runs the event has passed through: 0 from outside a
    // run, one more than the emitting run's own event otherwise.
    std::uint32_t depth = 0;
};

using ToolEventSender = core::Sender<ToolEvent>;
using ToolEventReceiver = core::Receiver<ToolEvent>;

// Made once at server start-up.
std::pair<ToolEventSender, ToolEventReceiver> tool_event_bus();

// The current wall-clock time in whole seconds for ToolEvent::timestamp.
std::uint64_t tool_event_now();

// Sends without waiting; when the receiver is gone the event is dropped
// with a warning.
void emit_tool_event(const ToolEventSender& tx, ToolEvent event);

}  // namespace orvo::tools
