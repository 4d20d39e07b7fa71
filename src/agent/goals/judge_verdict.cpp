/*
 * Extracts the reason from the judge's free-form answer and builds the follow-up prompt from a
 * reason. That prompt opens with continuation_prefix, by which GoalTracker tells it from a real
 * user message.
 */
#include "agent/goals/judge_verdict.h"

#include <nlohmann/json.hpp>

#include "agent/goals/goal_tracker.h"
#include "core/text.h"

namespace orvo::agent::goals {

std::optional<std::string> read_judge_verdict(std::string_view answer) {
    auto text = core::trim_unicode(answer);
    auto open = text.find('{');
    auto close = text.rfind('}');
    // Text around the object, such as a code fence or a closing remark, is ignored. A '}' that
    // comes only before the first '{' means there is no object.
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
    // The last argument turns exceptions off: malformed JSON comes back as a discarded value,
    // tested next.
    auto parsed = nlohmann::json::parse(text.substr(open, close - open + 1), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto verdict = parsed.find("verdict");
    // The type is tested before get_ref, which throws on a value that is not a string.
    if (verdict == parsed.end() || !verdict->is_string() || verdict->get_ref<const std::string&>() != "continue")
        return std::nullopt;
    auto reason = parsed.find("reason");
    if (reason != parsed.end() && reason->is_string() &&
        !core::trim_unicode(reason->get_ref<const std::string&>()).empty())
        return reason->get<std::string>();
    return std::string(default_continue_reason);
}

std::string continuation_prompt(std::string_view reason) {
    std::string r(core::trim_unicode(reason));
    for (auto& c : r) {
        // Each break becomes one space, so "\r\n" leaves two.
        if (c == '\n' || c == '\r') c = ' ';
    }
    return std::string(continuation_prefix) + " " + r + ". Keep going and finish it.";
}

}  // namespace orvo::agent::goals
