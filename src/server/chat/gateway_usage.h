#pragma once
// The hosted model gateway's latest credit figures: each rate-limit record
// a run receives replaces them, stamped with the time it came; the "balance"
// of a run's "usage" event is built from them.
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ai/provider.h"
#include "server/chat/ravik_usage.h"

namespace orvo::server {

// The record's figures (a figure it does not report counts as 0, a text as
// not reported) and the time they were taken.
RavikUsage ravik_usage_of(const ai::RateLimitInfo& limits, std::string updated_at);

class GatewayUsageSnapshot {
public:
    // Replaces the figures, stamped with the current time.
    void store(const ai::RateLimitInfo& limits);
    std::optional<RavikUsage> latest() const;

private:
    mutable std::mutex mu_;
    std::optional<RavikUsage> latest_;
};

// ravik_usage_to_json of the latest figures; null when none were stored (or
// there is no snapshot).
nlohmann::json gateway_balance_json(const GatewayUsageSnapshot* snapshot);

}  // namespace orvo::server
