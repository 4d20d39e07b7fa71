#include "server/chat/pending_prompts.h"

namespace orvo::server {

void PendingRequests::put(const std::string& session_key, PendingRequest request) {
    std::lock_guard lock(mu_);
    entries_[session_key] = std::move(request);
}

std::optional<PendingRequest> PendingRequests::find(const std::string& session_key) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(session_key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void PendingRequests::erase(const std::string& session_key, const std::string& request_id) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(session_key);
    if (it != entries_.end() && it->second.request_id == request_id) entries_.erase(it);
}

}  // namespace orvo::server
