#pragma once
// The prompts a run posted to a cloud or channel conversation and waits on:
// per session key, the request and the sender it asked (the `from` of the
// message the run answers). The run records them; the cloud intake reads
// them to take the next message as the answer.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvo::server {

struct PendingRequest {
    std::string request_id;
    std::string requester;  // the `from` of the message the run answers
    bool operator==(const PendingRequest&) const = default;
};

// Session key to the request waiting there; one table for questions, one
// for approvals. Each call locks alone.
class PendingRequests {
public:
    void put(const std::string& session_key, PendingRequest request);
    std::optional<PendingRequest> find(const std::string& session_key) const;
    // Removes the entry only while it still names `request_id`.
    void erase(const std::string& session_key, const std::string& request_id);

private:
    mutable std::mutex mu_;
    std::map<std::string, PendingRequest> entries_;
};

}  // namespace orvo::server
