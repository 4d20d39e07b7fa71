#include "server/chat/ravik_usage.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace orvo::server {
namespace {

using nlohmann::json;

json text_or_null(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

std::int64_t credits(std::uint64_t n) { return static_cast<std::int64_t>(n); }

// A window's figures; the session and weekly windows share the shape.
template <typename Window>
Window window(std::uint64_t limit, std::uint64_t remaining, const std::string& reset) {
    const std::uint64_t used = remaining > limit ? 0 : limit - remaining;
    const std::uint64_t percent =
        limit == 0 ? 0
                   : static_cast<std::uint64_t>(std::round(static_cast<double>(used) / static_cast<double>(limit) * 100.0));
    return Window{.limit_credits = credits(limit),
                  .remaining_credits = credits(remaining),
                  .used_credits = credits(used),
                  .percent_used = credits(percent),
                  .reset_at = text_or_null(reset)};
}

}  // namespace

wire::answers::CreditUsage ravik_usage_record(const RavikUsage& u) {
    return {.session = window<wire::answers::CreditUsageSession>(u.session_limit, u.session_remaining, u.session_reset),
            .weekly = window<wire::answers::CreditUsageWeekly>(u.weekly_limit, u.weekly_remaining, u.weekly_reset),
            .budget = {.free_available = credits(u.free_available),
                       .gift_available = credits(u.gift_available),
                       .credits_cents = credits(u.credits_cents),
                       .active_pool = text_or_null(u.active_pool)},
            .updated_at = text_or_null(u.updated_at)};
}

json ravik_usage_to_json(const RavikUsage& u) { return json(ravik_usage_record(u)); }

}  // namespace orvo::server
