#pragma once
// The Messages API request body and the mapping of a failed answer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http_headers.h"
#include "ai/provider.h"

namespace orvo::ai {

inline constexpr std::int32_t anthropic_default_max_tokens = 8192;
inline constexpr std::int32_t anthropic_thinking_max_tokens = 16384;
inline constexpr std::int32_t anthropic_thinking_budget = 10000;
// The service refuses a smaller thinking budget.
inline constexpr std::int32_t anthropic_min_thinking_budget = 1024;
// The service refuses a request with more prompt-cache markers.
inline constexpr std::size_t anthropic_max_cache_markers = 4;

struct AnthropicBody {
    std::string body;  // compact JSON, members in declaration order
    std::string model;
    std::size_t message_count = 0;
    std::int32_t max_tokens = 0;
    std::optional<std::int32_t> thinking_budget;  // set when thinking is sent
    std::size_t cache_markers = 0;
};

// Converts the request: pairing of calls and results, system messages folded
// into the system text, tool results as user messages, the system prompt in
// cached segments, at most four cache markers (system, last tool, newest
// messages), a thinking budget below max_tokens, and the signed thinking
// blocks of the assistant turns of a tool turn in progress.
AnthropicBody build_anthropic_body(const ChatRequest& request, std::string_view default_model);

// The error of a non-2xx answer. A rate limit and a context overflow carry
// the vendor's message; a rate limit also the wait the answer asked for.
ProviderError anthropic_http_error(long status, std::string_view body,
                                   std::optional<std::chrono::seconds> retry_after = std::nullopt);

// The remaining-count headers of a 2xx answer; none when neither is there.
std::optional<RateLimitInfo> anthropic_rate_limit(const HeaderLookup& headers);

}  // namespace orvo::ai
