#pragma once
// What a run reads each iteration that other parts of the program keep: the
// presence of the interface's user (kept by the client hub from its
// "presence" frames) and the steering messages queued for a session. Both
// are shared with the hub and with other runs; each is locked only for its
// one look-up.
//
//   queue->push(session_id, {"build", "tests failed", prompt::SteeringPriority::Urgent});
//   auto queued = queue->take(session_id);  // the entry is gone afterwards
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/prompt/turn_sections.h"

namespace orvo::agent {

class PresenceSource {
public:
    virtual ~PresenceSource() = default;
    // "focused", "unfocused", "away", or "" when nothing was reported.
    virtual std::string presence_state() const = 0;
    // The current state is focused and the one before the last report was
    // unfocused or away.
    virtual bool user_just_returned() const = 0;
};

using SteeringMessage = prompt::BackgroundResult;

class SteeringQueue {
public:
    void push(const std::string& session_id, SteeringMessage message);
    // Removes the session's entry; empty when there was none.
    std::vector<SteeringMessage> take(const std::string& session_id);

private:
    std::mutex mu_;
    std::map<std::string, std::vector<SteeringMessage>> queued_;
};

}  // namespace orvo::agent
