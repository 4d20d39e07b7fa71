#pragma once
// The approval prompt a reply in a cloud or channel conversation answers:
// one request id per session key, a newer prompt replacing the older.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvo::server {

class CommPendingApprovals {
public:
    void set(const std::string& session_key, std::string request_id) {
        std::lock_guard lk(mu_);
        by_session_[session_key] = std::move(request_id);
    }
    std::optional<std::string> get(const std::string& session_key) const {
        std::lock_guard lk(mu_);
        auto it = by_session_.find(session_key);
        if (it == by_session_.end()) return std::nullopt;
        return it->second;
    }

private:
    mutable std::mutex mu_;
    std::map<std::string, std::string> by_session_;
};

}  // namespace orvo::server
