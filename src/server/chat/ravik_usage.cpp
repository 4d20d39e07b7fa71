#include "server/chat/ravik_usage.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace orvo::server {
namespace {

using nlohmann::json;

json text_or_null(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

json window(std::uint64_t limit, std::uint64_t remaining, const std::string& reset) {
    const std::uint64_t used = remaining > limit ? 0 : limit - remaining;
    const std::uint64_t percent =
        limit == 0 ? 0
                   : static_cast<std::uint64_t>(std::round(static_cast<double>(used) / static_cast<double>(limit) * 100.0));
    return json{{"limitCredits", limit},
                {"remainingCredits", remaining},
                {"usedCredits", used},
                {"percentUsed", percent},
                {"resetAt", text_or_null(reset)}};
}

}  // namespace

json ravik_usage_to_json(const RavikUsage& u) {
    return json{{"session", window(u.session_limit, u.session_remaining, u.session_reset)},
                {"weekly", window(u.weekly_limit, u.weekly_remaining, u.weekly_reset)},
                {"budget",
                 {{"freeAvailable", u.free_available},
                  {"giftAvailable", u.gift_available},
                  {"creditsCents", u.credits_cents},
                  {"activePool", text_or_null(u.active_pool)}}},
                {"updatedAt", text_or_null(u.updated_at)}};
}

}  // namespace orvo::server
