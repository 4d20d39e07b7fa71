#include "agent/run_events.h"

namespace orvo::agent {

std::pair<RunEventSenderHandle, RunEventReceiver> run_event_channel(std::size_t capacity) {
    auto [tx, rx] = core::channel<ai::StreamEvent>(capacity);
    return {std::make_shared<RunEventSender>(std::move(tx)), std::move(rx)};
}

RunEvent text_event(std::string text) {
    RunEvent e;
    e.kind = RunEventKind::Text;
    e.text = std::move(text);
    return e;
}

RunEvent error_event(std::string error) {
    RunEvent e;
    e.kind = RunEventKind::Error;
    e.error = std::move(error);
    return e;
}

RunEvent done_event() {
    RunEvent e;
    e.kind = RunEventKind::Done;
    return e;
}

RunEvent control_notice_event(std::string text, std::string stop_reason) {
    RunEvent e;
    e.kind = RunEventKind::ControlNotice;
    e.text = std::move(text);
    e.stop_reason = std::move(stop_reason);
    return e;
}

}  // namespace orvo::agent
