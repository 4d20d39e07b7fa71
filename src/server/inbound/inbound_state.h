#pragma once
// What the handling of cloud messages keeps between messages: the channel
// buffers and guards, the questions waiting in cloud conversations, and who
// started each cloud session's latest run (the only sender whose next
// message answers that run's approval prompt).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/channels/channel_state.h"

namespace orvo::server {

class RunRequesters {
public:
    void set(const std::string& session_key, std::string from) {
        std::lock_guard lock(mu_);
        by_session_[session_key] = std::move(from);
    }
    // The session keys recorded, in key order, that `keep` accepts.
    template <class Keep>
    std::vector<std::string> keys(Keep keep) const {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (const auto& [key, from] : by_session_) {
            if (keep(key)) out.push_back(key);
        }
        return out;
    }
    std::optional<std::string> get(const std::string& session_key) const {
        std::lock_guard lock(mu_);
        auto it = by_session_.find(session_key);
        if (it == by_session_.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex mu_;
    std::map<std::string, std::string> by_session_;
};

struct InboundState {
    ChannelState channels;
    RunRequesters requesters;

    // The cloud account's plan as its last accepted token refresh named it.
    void set_plan(std::string plan) {
        std::lock_guard lock(plan_mu_);
        plan_ = std::move(plan);
    }
    std::optional<std::string> plan() const {
        std::lock_guard lock(plan_mu_);
        return plan_;
    }

private:
    mutable std::mutex plan_mu_;
    std::optional<std::string> plan_;
};

}  // namespace orvo::server
