#pragma once
// The "steering.generate" hook: its payload, and the strict reader of its
// answer. One error anywhere in the answer drops the whole answer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent::prompt {

struct SteeringHookDirective {
    std::string content;
    std::string label = "Hook";
    std::uint8_t priority = 5;  // read and checked; plays no part in the order
};

// {"session_id":...,"iteration":...}, compact.
std::string steering_generate_payload(std::string_view session_id, std::uint64_t iteration);

// The directives of an answer given as an object {"directives": [...]} or as
// an array whose first element is the list; each directive an object with
// "content", "label", "priority" or an array of them in that order. Absent
// when the answer cannot be read.
std::optional<std::vector<SteeringHookDirective>> read_steering_generate_response(std::string_view answer);

// The messages an answer injects, in its order, each in system-reminder
// form: "label: content", or the content alone under an empty label. None
// for an answer that cannot be read.
std::vector<std::string> steering_directive_messages(std::string_view answer);

}  // namespace orvo::agent::prompt
