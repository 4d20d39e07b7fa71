/*
 * Creates the tool event channel, stamps times for its events and posts them without making the
 * emitter wait.
 */
#include "tools/events.h"

#include <chrono>

#include "core/log.h"

namespace orvo::tools {

std::pair<ToolEventSender, ToolEventReceiver> tool_event_bus() { return core::unbounded_channel<ToolEvent>(); }

std::uint64_t tool_event_now() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

void emit_tool_event(const ToolEventSender& tx, ToolEvent event) {
    static const core::Logger log("orvo_tools::events");
    // Copied before the move below, since the warning still needs the name once the event has been
    // given away.
    std::string source = event.source;
    if (tx.try_send(std::move(event)) != core::TrySendResult::Ok) {
        log.warn("event bus: receiver dropped, event lost", {{"source", source}});
    }
}

}  // namespace orvo::tools
