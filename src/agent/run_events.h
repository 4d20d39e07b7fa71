#pragma once
// The run's event channel: the same StreamEvent record that providers
// stream, sent by the run task, the turn loop and whatever runs on the run's
// behalf (tool calls, background work), read by the caller of Runner::run.
//
// A send waits for room; a send to a channel whose receiver is gone drops
// the event silently. The turn loop notices a gone receiver at the head of
// its next iteration.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "ai/provider.h"
#include "core/channel.h"

namespace orvo::agent {

inline constexpr std::size_t run_event_capacity = 100;
inline constexpr std::size_t fork_event_capacity = 256;

using RunEvent = ai::StreamEvent;
using RunEventKind = ai::StreamEventKind;
using RunEventReceiver = core::Receiver<ai::StreamEvent>;

// The sending end, shared by everyone who sends on the run's behalf.
struct RunEventSender {
    explicit RunEventSender(core::Sender<ai::StreamEvent> s) : tx(std::move(s)) {}

    // Waits for room; false (the event dropped) when the receiver is gone.
    bool send(RunEvent event) const { return tx.send(std::move(event)); }
    bool receiver_gone() const { return tx.is_closed(); }

    core::Sender<ai::StreamEvent> tx;
};

using RunEventSenderHandle = std::shared_ptr<RunEventSender>;

std::pair<RunEventSenderHandle, RunEventReceiver> run_event_channel(std::size_t capacity = run_event_capacity);

// Events the run makes itself; every other field is absent.
RunEvent text_event(std::string text);
RunEvent error_event(std::string error);
RunEvent done_event();
RunEvent control_notice_event(std::string text, std::string stop_reason);

}  // namespace orvo::agent
