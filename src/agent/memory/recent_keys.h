#pragma once
// Which keys were seen lately, so that a repeated event can be told from a
// new one; the run loop keys provider errors with it, so one error body
// that keeps coming back logs one warning instead of one per call.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

namespace orvo::agent::memory {

class RecentKeys {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t k_max_entries = 5000;
    static constexpr std::chrono::seconds k_ttl{1200};

    // True when `key` was seen less than the window ago; the window then
    // restarts from now. Otherwise the key is stored with now, expired
    // entries go and, past the size cap, the longest unseen ones. The empty
    // key is never a duplicate and changes nothing.
    bool is_duplicate(std::string_view key, Clock::time_point now);
    std::size_t size() const;

    // The one table of the process.
    static RecentKeys& global();

private:
    mutable std::mutex mu_;
    std::unordered_map<std::string, Clock::time_point> seen_;
};

// RecentKeys::global() at the monotonic clock's now.
bool is_duplicate_recent(std::string_view key);

// An object a provider answers a failed call with: "type" is "error", or a
// "request_id" or "requestId" string, or an "error" object with "message",
// "type" or "code".
bool looks_like_provider_error(const nlohmann::json& object);

// Member names in ascending byte order, no white space, scalars as the JSON
// writer writes them.
std::string canonical_json(const nlohmann::json& value);

// The key of an error text: the SHA-256 (hex) of the canonical error
// object, found as the whole text or as the balanced braces from the first
// "{"; empty when there is none. Request ids ("request_id", "requestId", at
// any depth) are left out, so vendors that number every answer still repeat.
std::string provider_error_dedupe_key(std::string_view error_text);

}  // namespace orvo::agent::memory
