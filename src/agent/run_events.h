#pragma once
// The run's events and its event channel, sent by the run task, the turn
// loop and whatever runs on the run's behalf (tool calls, background work),
// read by the caller of Runner::run.
//
// A RunEvent is one small record per kind; a reader visits it with one
// handler per kind, so a kind added here and not handled there does not
// compile:
//
//   std::visit(overloaded{[&](const TextDelta& e) { ... }, ...}, event);
//
// JSON members are shared, read-only values (null: absent), so a record
// stays cheap to copy and this header needs only the JSON declarations.
//
// A send waits for room; a send to a channel whose receiver is gone drops
// the event silently. The turn loop notices a gone receiver at the head of
// its next iteration.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "ai/provider.h"
#include "core/channel.h"

namespace orvo::agent {

inline constexpr std::size_t run_event_capacity = 100;
inline constexpr std::size_t fork_event_capacity = 256;

using SharedJson = std::shared_ptr<const nlohmann::json>;

// A piece of the answer's text.
struct TextDelta {
    std::string text;
};

// A piece of the model's thinking.
struct ThinkingDelta {
    std::string text;
};

// The model asked for a tool.
struct ToolStart {
    std::string tool_id;
    std::string name;
    SharedJson input;
};

// A tool's answer (a provider that runs tools itself reports these too).
struct ToolResult {
    std::string tool_id;
    std::string name;
    std::string content;
    bool is_error = false;
    SharedJson payload;
    std::optional<std::string> image_url;  // a picture the tool made, as a data URL
};

// A short account of a tool pass.
struct ToolSummary {
    std::string summary;
};

// Token counts of one model answer, with the run's fixed overhead.
struct UsageReport {
    ai::TokenUsage usage;
};

// The model gateway's credit figures; `message` says which limit the
// account's usage is close to (empty: only the figures).
struct QuotaWarning {
    ai::RateLimitInfo limits;
    std::string message;
};

// A tool call waits for the owner's approval.
struct ApprovalRequest {
    std::string request_id;
    std::string tool;
    SharedJson input;
};

// The run asks the owner a question.
struct AskRequest {
    std::string request_id;
    std::string prompt;
    SharedJson widgets;
};

// A plan waits for the owner's approval.
struct PlanApproval {
    std::string request_id;
    std::string plan;
    SharedJson tools;
};

// A sub-agent's start, progress and end; `details` is an object whose
// members join the frame: those its frame's schema names (contract/frames.json),
// so a sender that writes a new member names it there too.
struct SubagentStart {
    SharedJson details;
};

struct SubagentProgress {
    SharedJson details;
    SharedJson payload;  // an object whose "kind" is "research_progress": research progress
};

struct SubagentComplete {
    SharedJson details;
};

// The run was stopped by a control rule; `text` is shown to the user.
struct ControlNotice {
    std::string text;
    std::string stop_reason;
};

// The model's stream broke off and the turn asks again: `error` is what
// broke it (shown to the user), `attempt` the retry's number in its budget,
// `kept` whether the words that came before the break are kept in the
// conversation (false: they could not be stored, and the retry does not
// know them).
struct StreamRetry {
    std::string error;
    std::uint64_t attempt = 0;
    bool kept = true;
};

// The run failed; the text is shown to the user.
struct RunFailed {
    std::string message;
};

// The last event of every run.
struct RunDone {};

using RunEvent = std::variant<TextDelta, ThinkingDelta, ToolStart, ToolResult, ToolSummary, UsageReport, QuotaWarning,
                              ApprovalRequest, AskRequest, PlanApproval, SubagentStart, SubagentProgress,
                              SubagentComplete, ControlNotice, StreamRetry, RunFailed, RunDone>;

// The handler set of a visit: overloaded{[](const TextDelta&) {...}, ...}.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

// "Text", "Thinking", "ToolCall", "ToolResult", "ToolSummary", "Usage",
// "RateLimit", "ApprovalRequest", "AskRequest", "PlanApproval",
// "SubagentStart", "SubagentProgress", "SubagentComplete", "ControlNotice",
// "StreamRetry", "Error", "Done": the names the logs and tests use.
std::string_view kind_name(const RunEvent& event);

inline bool is_done(const RunEvent& event) { return std::holds_alternative<RunDone>(event); }

using RunEventReceiver = core::Receiver<RunEvent>;

// A run's events handed to their consumer on the thread that sends them,
// one at a time and in the order sent, with no channel and no thread in
// between. The consumer must not block. Once closed, every later event is
// dropped and the senders learn that the receiver is gone; `on_end` runs
// once, when the last sender is gone.
class RunEventRelay {
public:
    RunEventRelay(std::function<void(const RunEvent&)> consumer, std::function<void()> on_end);

    // False (the event dropped) when closed.
    bool deliver(const RunEvent& event);
    // No delivery runs once this returns, nor after it.
    void close();
    bool closed() const;
    // The senders are gone (called by the last one).
    void end();

private:
    mutable std::mutex mu_;
    std::function<void(const RunEvent&)> consumer_;
    std::function<void()> on_end_;
    bool closed_ = false;
};

// The sending end, shared by everyone who sends on the run's behalf.
struct RunEventSender {
    explicit RunEventSender(core::Sender<RunEvent> s) : tx(std::move(s)) {}
    explicit RunEventSender(std::shared_ptr<RunEventRelay> r) : relay(std::move(r)) {}
    ~RunEventSender() {
        if (relay) relay->end();
    }
    RunEventSender(const RunEventSender&) = delete;
    RunEventSender& operator=(const RunEventSender&) = delete;

    // Waits for room; false (the event dropped) when the receiver is gone.
    bool send(RunEvent event) const { return relay ? relay->deliver(event) : tx->send(std::move(event)); }
    bool receiver_gone() const { return relay ? relay->closed() : tx->is_closed(); }

    std::optional<core::Sender<RunEvent>> tx;
    std::shared_ptr<RunEventRelay> relay;  // instead of the channel
};

using RunEventSenderHandle = std::shared_ptr<RunEventSender>;

std::pair<RunEventSenderHandle, RunEventReceiver> run_event_channel(std::size_t capacity = run_event_capacity);

// Events the run makes itself.
RunEvent text_event(std::string text);
RunEvent error_event(std::string error);
RunEvent done_event();
RunEvent control_notice_event(std::string text, std::string stop_reason);

}  // namespace orvo::agent
