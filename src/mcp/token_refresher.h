#pragma once
// The MCP OAuth token refresher: one background task that, at once when it
// starts, then every period and whenever it is woken (after the computer
// slept), renews the access token of every enabled OAuth integration whose
// token expires within the margin (or has expired), through the MCP
// client's one renewal.
//
// A renewal that fails for good (the token endpoint refused it, the refresh
// token cannot be opened) marks the integration "needs_reauth" with one
// warning, and later passes leave it alone until it is authorized again; a
// passing failure (network, 5xx) is warned about and tried again next pass.
//
// The wake keeps at most one pending notification: wakes during a pass give
// exactly one more pass after it. A wake never moves the timer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvo::mcp {

class IntegrationService;

inline constexpr std::int64_t kTokenRenewalMarginSeconds = 900;

class McpTokenRefresher {
public:
    struct Options {
        std::chrono::milliseconds period{300'000};
        // Wall-clock Unix seconds, compared with the tokens' expiry.
        std::function<std::int64_t()> now;
    };

    McpTokenRefresher(std::shared_ptr<IntegrationService> service, Options options);
    explicit McpTokenRefresher(std::shared_ptr<IntegrationService> service)
        : McpTokenRefresher(std::move(service), Options{}) {}
    ~McpTokenRefresher();  // stop()
    McpTokenRefresher(const McpTokenRefresher&) = delete;
    McpTokenRefresher& operator=(const McpTokenRefresher&) = delete;

    // The task; its first pass runs at once.
    void start();
    // Ends the task after the renewal under way, if any.
    void stop();
    // Notify-one: the waiting task runs a pass now; a running one runs one more.
    void wake();

    // One pass over the integrations (the task's work, callable alone).
    void run_pass();

    std::uint64_t passes() const;
    // Until `n` passes have finished and the task waits with nothing pending
    // (so no further pass is coming without a tick or a wake).
    bool wait_idle_after(std::uint64_t n, std::chrono::milliseconds timeout) const;

private:
    void loop();

    std::shared_ptr<IntegrationService> service_;
    Options options_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool woken_ = false;
    bool stopping_ = false;
    bool idle_ = false;
    std::uint64_t passes_ = 0;
    std::thread thread_;
};

}  // namespace orvo::mcp
