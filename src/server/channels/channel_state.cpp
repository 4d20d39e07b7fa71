/*
 * Keeps short-lived facts about each conversation in maps keyed by its id, with one lock per map.
 * Both admit calls share one sliding-window counter but count in separate maps, so neither uses up
 * the other's limit. Expiry is worked out during the calls from the instants passed in; no timer
 * clears anything.
 */
#include "server/channels/channel_state.h"

namespace orvo::server {

void ChannelState::buffer(const std::string& conv_id, BufferedLine line) {
    std::lock_guard lock(buffers_mu_);
    auto& q = buffers_[conv_id];
    // Age is measured from the new line: one at 2000 s drops lines from before 200 s, while a line
    // at exactly 200 s stays.
    const auto now = line.at;
    q.push_back(std::move(line));
    while (!q.empty() && q.front().at < now - kChannelBufferAge) q.pop_front();
    while (q.size() > kChannelBufferLines) q.pop_front();
}

std::deque<BufferedLine> ChannelState::take(const std::string& conv_id) {
    std::lock_guard lock(buffers_mu_);
    auto it = buffers_.find(conv_id);
    if (it == buffers_.end()) return {};
    auto out = std::move(it->second);
    buffers_.erase(it);
    return out;
}

std::size_t ChannelState::buffered(const std::string& conv_id) const {
    std::lock_guard lock(buffers_mu_);
    auto it = buffers_.find(conv_id);
    return it == buffers_.end() ? 0 : it->second.size();
}

bool ChannelState::admit(std::mutex& mu, Window& window, const std::string& conv_id, ChannelClock::time_point now,
                         std::size_t limit) {
    std::lock_guard lock(mu);
    auto& q = window[conv_id];
    while (!q.empty() && q.front() < now - kTriggerWindow) q.pop_front();
    // A refused try is not recorded, so repeated tries do not prolong the refusal. With limit 6
    // and triggers at 0, 1, 2, 3, 4 and 5 s, a try at 299 s is refused; one at 301 s drops the
    // entry at 0 s and is admitted.
    if (q.size() >= limit) return false;
    q.push_back(now);
    return true;
}

bool ChannelState::admit_agent_trigger(const std::string& conv_id, ChannelClock::time_point now) {
    return admit(triggers_mu_, triggers_, conv_id, now, kAgentTriggersPerWindow);
}

bool ChannelState::admit_dispatch(const std::string& conv_id, ChannelClock::time_point now) {
    return admit(dispatches_mu_, dispatches_, conv_id, now, kDispatchesPerWindow);
}

void ChannelState::set_followup(const std::string& conv_id, const std::string& sender,
                                std::vector<std::string> targets, ChannelClock::time_point now) {
    std::lock_guard lock(followups_mu_);
    followups_[conv_id] = Followup{sender, std::move(targets), now + kFollowupSpan};
}

std::vector<std::string> ChannelState::followup_targets(const std::string& conv_id, const std::string& sender,
                                                        ChannelClock::time_point now) {
    std::lock_guard lock(followups_mu_);
    auto it = followups_.find(conv_id);
    if (it == followups_.end()) return {};
    if (it->second.sender != sender) {
        followups_.erase(it);
        return {};
    }
    if (now >= it->second.until) return {};
    // Each hit restarts the span: set at 100 s it lasts until 280 s, and a message at 150 s moves
    // that to 330 s.
    it->second.until = now + kFollowupSpan;
    return it->second.targets;
}

}  // namespace orvo::server
