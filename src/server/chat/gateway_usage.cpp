#include "server/chat/gateway_usage.h"

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/time.h"

namespace orvo::server {

RavikUsage ravik_usage_of(const ai::RateLimitInfo& l, std::string updated_at) {
    RavikUsage u;
    u.session_limit = l.session_limit.value_or(0);
    u.session_remaining = l.session_remaining.value_or(0);
    u.session_reset = l.session_reset.value_or("");
    u.weekly_limit = l.weekly_limit.value_or(0);
    u.weekly_remaining = l.weekly_remaining.value_or(0);
    u.weekly_reset = l.weekly_reset.value_or("");
    u.free_available = l.free_available.value_or(0);
    u.gift_available = l.gift_available.value_or(0);
    u.credits_cents = l.credits_cents.value_or(0);
    u.active_pool = l.active_pool.value_or("");
    u.updated_at = std::move(updated_at);
    return u;
}

void GatewayUsageSnapshot::store(const ai::RateLimitInfo& limits) {
    auto stamp = core::format_rfc3339_utc_precise(std::chrono::system_clock::now());
    auto usage = ravik_usage_of(limits, stamp ? std::move(*stamp) : std::string());
    std::lock_guard lk(mu_);
    latest_ = std::move(usage);
}

std::optional<RavikUsage> GatewayUsageSnapshot::latest() const {
    std::lock_guard lk(mu_);
    return latest_;
}

nlohmann::json gateway_balance_json(const GatewayUsageSnapshot* snapshot) {
    if (!snapshot) return nullptr;
    auto latest = snapshot->latest();
    if (!latest) return nullptr;
    return ravik_usage_to_json(*latest);
}

}  // namespace orvo::server
