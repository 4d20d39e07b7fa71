#pragma once
// Filter hook answers as the turn reads them: each hook point's answer
// record, read strictly (a JSON object with the named keys, unknown keys
// skipped and a repeated key refused, or a JSON array of the fields in
// order, then only whitespace), and what the turn takes from it. An answer
// that does not read gives "no change".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.h"

namespace orvo::agent {

// "agent.should_continue": the stop reason (empty when none was given) when
// the answer says should_continue false; nothing to go on.
std::optional<std::string> should_continue_answer(std::string_view answer);

// "message.pre_send": a present, non-empty system_prompt.
std::optional<std::string> pre_send_answer(std::string_view answer);

// "message.post_receive": a present response_text, an empty one included.
std::optional<std::string> post_receive_answer(std::string_view answer);

// What "tool.pre_execute" decided for one call.
struct PreExecuteDecision {
    bool blocked = false;
    std::string blocked_message;  // the error result's text when blocked
    core::OptionalJson input;     // a replacement of the call's input
};
inline constexpr std::string_view blocked_by_hook_text = "Blocked by plugin hook";

// "tool.pre_execute": blocked with its message ("Blocked by plugin hook"
// when it gives none), else the replacement input if any.
PreExecuteDecision pre_execute_answer(std::string_view answer);

// "steering.generate": the directive texts, "label: content" ("Hook:
// content" without a label), in order; nothing when any part of the answer
// does not read (a directive without content, a priority that is not an
// integer 0-255): the whole answer is dropped.
std::optional<std::vector<std::string>> read_steering_directives(std::string_view answer);

}  // namespace orvo::agent
