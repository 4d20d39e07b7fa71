#pragma once
// Reading the auto-continue judge's answer and writing the prompt of the
// run that carries on. Pure.
#include <optional>
#include <string>
#include <string_view>

namespace orvo::agent::goals {

inline constexpr std::string_view default_continue_reason = "unfinished work in the previous response";

// The reason of a "continue" verdict: the answer's text from its first "{"
// to its last "}" as a JSON object whose "verdict" is exactly "continue";
// its "reason" when that is a string that is not blank, else the default
// reason. None for "done" and for every answer that is not such an object.
std::optional<std::string> read_judge_verdict(std::string_view answer);

// The prompt of a continuation run: the prefix, then the reason trimmed
// and on one line.
std::string continuation_prompt(std::string_view reason);

}  // namespace orvo::agent::goals
