#pragma once
// The endpoint's calls that are still running, by the caller's session
// (its Mcp-Session-Id, empty for a caller that opened none) and their
// JSON-RPC id, so that the client's notifications/cancelled stops the one
// it names and never another session's call of the same id.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "core/cancellation.h"

namespace orvo::server::mcp_server {

class RunningCalls {
public:
    // The call `id` of `session` while the returned handle lives; its token
    // is cancelled by cancel(session, id).
    class Registration {
    public:
        Registration(RunningCalls& calls, std::multimap<std::string, core::CancellationToken>::iterator at)
            : calls_(&calls), at_(at) {}
        Registration(Registration&& o) noexcept : calls_(std::exchange(o.calls_, nullptr)), at_(o.at_) {}
        Registration& operator=(Registration&&) = delete;
        ~Registration();
        const core::CancellationToken& token() const { return at_->second; }

    private:
        RunningCalls* calls_;
        std::multimap<std::string, core::CancellationToken>::iterator at_;
    };

    Registration add(std::string_view session, const nlohmann::json& id);
    // How many running calls it stopped.
    std::size_t cancel(std::string_view session, const nlohmann::json& id);

private:
    std::mutex mu_;
    std::multimap<std::string, core::CancellationToken> calls_;
};

// The process's table.
RunningCalls& running_calls();

}  // namespace orvo::server::mcp_server
