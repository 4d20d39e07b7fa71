/*
 * Holds steering messages per session behind one mutex: push appends to the session's list, and
 * take moves that list out and erases it, so nothing is delivered twice.
 */
#include "agent/turn/turn_inputs.h"

#include <utility>

namespace orvo::agent {

void SteeringQueue::push(const std::string& session_id, SteeringMessage message) {
    std::lock_guard lk(mu_);
    queued_[session_id].push_back(std::move(message));
}

std::vector<SteeringMessage> SteeringQueue::take(const std::string& session_id) {
    std::lock_guard lk(mu_);
    auto it = queued_.find(session_id);
    if (it == queued_.end()) return {};
    std::vector<SteeringMessage> out = std::move(it->second);
    queued_.erase(it);
    return out;
}

}  // namespace orvo::agent
