#pragma once
// Whether a finished answer left an explicit unfinished commitment: the
// switch of the feature, the short side call to a model that judges it,
// the reading of its verdict and the prompt of the run that carries on.
// Every failure of the judge means "done".
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/goals/judge_verdict.h"
#include "ai/provider.h"

namespace orvo::config {
struct ModelsConfig;
}
namespace orvo::agent::concurrency {
class ConcurrencyController;
}

namespace orvo::agent::goals {

inline constexpr std::string_view judge_system_prompt =
    "You judge whether an AI assistant finished its turn or left an explicit unfinished commitment.\n"
    "Respond with STRICT JSON only: {\"verdict\": \"continue\" | \"done\", \"reason\": \"...\"}\n"
    "Verdict \"continue\" ONLY if the assistant's response contains an explicit unfinished commitment: promised "
    "next steps (\"I'll now\xE2\x80\xA6\", \"next I will\xE2\x80\xA6\"), a partial enumeration it said it would "
    "complete, or work it stated it would do but didn't show. If uncertain, the verdict is \"done\".";
inline constexpr std::size_t judge_user_message_limit = 2000;
inline constexpr std::size_t judge_response_limit = 4000;
inline constexpr std::int32_t judge_max_tokens = 150;
inline constexpr std::chrono::milliseconds judge_time_limit{20000};

// False when ORVO_AUTO_CONTINUE, trimmed and lower-cased, is "0", "no",
// "off" or "false"; read at every call.
bool auto_continue_enabled();

// The judge's request to `model`.
ai::ChatRequest judge_request(std::string_view last_user_message, std::string_view final_response, std::string model);

struct JudgeInput {
    std::vector<ai::ProviderHandle> providers;  // in their configured order
    std::string last_user_message;
    std::string final_response;
    // The bound on model calls; the judge waits for one of its permits
    // within its time limit. None: no permit is taken.
    concurrency::ConcurrencyController* permits = nullptr;
    std::chrono::milliseconds time_limit = judge_time_limit;
};

// The judge call: the auxiliary model of the catalogue, else the first
// provider that is not the hosted gateway. The reason when the verdict is
// "continue"; none otherwise, failures included (logged at debug level).
std::optional<std::string> judge_auto_continue(const config::ModelsConfig& catalog, const JudgeInput& input);

}  // namespace orvo::agent::goals
