#pragma once
// The hosted model gateway's credit figures for the bot (a session and a
// weekly window, and the free, gift and paid budget), as the interface
// reads them: the gateway-usage routes answer with this object and a run's
// "usage" event carries it.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "wire/answers.h"

namespace orvo::server {

struct RavikUsage {
    std::uint64_t session_limit = 0;
    std::uint64_t session_remaining = 0;
    std::string session_reset;  // empty: not reported
    std::uint64_t weekly_limit = 0;
    std::uint64_t weekly_remaining = 0;
    std::string weekly_reset;
    std::uint64_t free_available = 0;
    std::uint64_t gift_available = 0;
    std::uint64_t credits_cents = 0;
    std::string active_pool;
    std::string updated_at;
};

// {"budget", "session", "updatedAt", "weekly"}; each window with its used
// credits (never below 0) and the rounded percentage used; empty texts are null.
wire::answers::CreditUsage ravik_usage_record(const RavikUsage& usage);
nlohmann::json ravik_usage_to_json(const RavikUsage& usage);

}  // namespace orvo::server
