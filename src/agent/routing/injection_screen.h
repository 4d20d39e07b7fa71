#pragma once
// Text put into a system prompt as trusted context (the workspace file,
// the user's profile goals and context, the agent's rules and tool notes)
// is screened for prompt-injection phrases first: a text holding one is
// replaced whole by a notice, so that the phrase never reaches the model
// and the model sees that something was withheld.
#include <string>
#include <string_view>

namespace orvo::agent::routing {

// The 54-character notice that stands for a blocked text.
inline constexpr std::string_view injection_notice = "[Content blocked: potential prompt injection detected]";

// A copy of `text`, or the notice (with a warning logged) when the text
// holds one of the injection phrases. The phrase table is compiled once per
// process and shared with the memory guard.
std::string screen_prompt_injection(std::string_view text);

}  // namespace orvo::agent::routing
