#pragma once
// The Chat Completions request body, its size breakdown, the mapping of a
// failed answer to a ProviderError and the rate-limit headers of a good one.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "ai/http_headers.h"
#include "ai/provider.h"
#include "core/json_value.h"

namespace orvo::ai {

struct OpenAIBody {
    core::JsonValue body;  // objects sorted by member name at every depth
    std::string model;     // the model named in the body
    std::size_t skipped_orphans = 0;  // assistant tool calls without a result
};

// Converts the request: pairing of calls and results, the system prompt cut
// at the cache breakpoints, images as data URLs, " " as the content of an
// assistant message that holds only tool calls.
OpenAIBody build_openai_body(const ChatRequest& request, std::string_view default_model);

struct PayloadBreakdown {
    std::size_t tool_count = 0;
    std::size_t tools_chars = 0;
    std::size_t tools_tok_est = 0;
    std::size_t system_chars = 0;
    std::size_t system_tok_est = 0;
    std::size_t messages_chars = 0;
    std::size_t total_chars = 0;
    std::size_t total_tok_est = 0;
    std::string top_tools;  // "name=123c other=45c", the ten largest tools
};

PayloadBreakdown payload_breakdown(const nlohmann::json& body);

// "llm-m{messages}-t{tools}-{chars}c.json"
std::string dump_file_name(const nlohmann::json& body, const PayloadBreakdown& b);

// The error of a non-2xx answer (status tests first, then the error
// object's code and message). A rate limit carries the vendor's message and
// the wait the answer asked for.
ProviderError openai_http_error(long status, std::string_view body, std::string_view model, std::string_view url,
                                std::optional<std::chrono::seconds> retry_after = std::nullopt);

// The rate-limit and budget headers of a 2xx answer; none when no header
// that triggers the event is present.
std::optional<RateLimitInfo> openai_rate_limit(const HeaderLookup& headers);

}  // namespace orvo::ai
