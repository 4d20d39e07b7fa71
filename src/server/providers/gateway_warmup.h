#pragma once
// The hosted model gateway's warm-up: one HEAD request to the gateway
// address exactly as configured, sent once at start-up in a task of its own
// so that the first model call through the gateway finds the way open. The
// answer or the failure is dropped unread and nothing is logged; start-up
// never waits for it.
#include <memory>
#include <string>
#include <string_view>

#include "core/cancellation.h"
#include "core/runtime.h"

namespace orvo::server {

// Whether a warm-up is sent to `url`: not for an empty address, nor for a
// host under the reserved .invalid domain (the unconfigured placeholder,
// which never resolves).
bool gateway_warmup_wanted(std::string_view url);

class GatewayWarmup {
public:
    // Starts the request at once; nothing is started when it is not wanted.
    explicit GatewayWarmup(std::string url);
    ~GatewayWarmup();  // stop()
    GatewayWarmup(const GatewayWarmup&) = delete;
    GatewayWarmup& operator=(const GatewayWarmup&) = delete;

    // Abandons a request still under way and waits for its task.
    void stop();
    // Whether a request was started.
    bool started() const { return started_; }

private:
    core::CancellationToken stop_;
    core::JoinHandle<void> task_;
    bool started_ = false;
};

}  // namespace orvo::server
