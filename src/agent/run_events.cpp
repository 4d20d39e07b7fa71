/*
 * Names the kinds of run events, builds the events the run makes itself, and implements the two
 * routes by which a sender reaches its reader. One is a bounded channel with a shared sender; the
 * other is a relay that calls the consumer directly. The relay's closed flag and callbacks sit
 * under one mutex, and the destructor of the shared sender calls `end`, so dropping the last
 * handle is what finishes a relayed run.
 */
#include "agent/run_events.h"

namespace orvo::agent {

// The views point at string literals, so they outlive the event. A name can differ from its type:
// RunFailed gives "Error" and QuotaWarning "RateLimit".
std::string_view kind_name(const RunEvent& event) {
    return std::visit(overloaded{
                          [](const TextDelta&) { return std::string_view("Text"); },
                          [](const ThinkingDelta&) { return std::string_view("Thinking"); },
                          [](const ToolStart&) { return std::string_view("ToolCall"); },
                          [](const ToolResult&) { return std::string_view("ToolResult"); },
                          [](const ToolSummary&) { return std::string_view("ToolSummary"); },
                          [](const UsageReport&) { return std::string_view("Usage"); },
                          [](const QuotaWarning&) { return std::string_view("RateLimit"); },
                          [](const ApprovalRequest&) { return std::string_view("ApprovalRequest"); },
                          [](const AskRequest&) { return std::string_view("AskRequest"); },
                          [](const PlanApproval&) { return std::string_view("PlanApproval"); },
                          [](const SubagentStart&) { return std::string_view("SubagentStart"); },
                          [](const SubagentProgress&) { return std::string_view("SubagentProgress"); },
                          [](const SubagentComplete&) { return std::string_view("SubagentComplete"); },
                          [](const ControlNotice&) { return std::string_view("ControlNotice"); },
                          [](const StreamRetry&) { return std::string_view("StreamRetry"); },
                          [](const RunFailed&) { return std::string_view("Error"); },
                          [](const RunDone&) { return std::string_view("Done"); },
                      },
                      event);
}

// The sender is wrapped once and then shared by handle; the channel loses this sender only when
// the last handle is dropped.
std::pair<RunEventSenderHandle, RunEventReceiver> run_event_channel(std::size_t capacity) {
    auto [tx, rx] = core::channel<RunEvent>(capacity);
    return {std::make_shared<RunEventSender>(std::move(tx)), std::move(rx)};
}

RunEventRelay::RunEventRelay(std::function<void(const RunEvent&)> consumer, std::function<void()> on_end)
    : consumer_(std::move(consumer)), on_end_(std::move(on_end)) {}

bool RunEventRelay::deliver(const RunEvent& event) {
    // Held across the consumer call: this puts deliveries in sequence and makes `close` wait for a
    // running one. The mutex is not recursive, so the consumer must not call back into the relay.
    std::lock_guard lk(mu_);
    if (closed_) return false;
    consumer_(event);
    return true;
}

void RunEventRelay::close() {
    std::lock_guard lk(mu_);
    closed_ = true;
}

bool RunEventRelay::closed() const {
    std::lock_guard lk(mu_);
    return closed_;
}

void RunEventRelay::end() {
    std::function<void()> on_end;
    {
        std::lock_guard lk(mu_);
        // Taken out under the lock but called after it, so the callback may use the relay. A
        // second `end` finds null and does nothing.
        on_end = std::move(on_end_);
        on_end_ = nullptr;
    }
    if (on_end) on_end();
}

RunEvent text_event(std::string text) { return TextDelta{std::move(text)}; }

RunEvent error_event(std::string error) { return RunFailed{std::move(error)}; }

RunEvent done_event() { return RunDone{}; }

RunEvent control_notice_event(std::string text, std::string stop_reason) {
    return ControlNotice{std::move(text), std::move(stop_reason)};
}

}  // namespace orvo::agent
