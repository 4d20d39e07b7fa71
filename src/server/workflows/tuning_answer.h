#pragma once
// The model's answer to a tuning review of an agent's workflows: at most
// one proposal, a binding name, a one-line reason and the whole new binding
// definition. The answer may come wrapped in a ```json fence.
//
//   auto answer = read_tuning_answer(text);
//   if (answer.outcome == TuningOutcome::proposal) record(answer.binding, answer.reason, answer.workflow);
#include <string>
#include <string_view>

#include "core/json_value.h"

namespace orvo::server {

enum class TuningOutcome {
    unreadable,  // not JSON once cleaned
    none,        // no proposal: not an object, empty, or "proposal" missing or null
    malformed,   // a proposal without a text binding and reason and an object workflow
    proposal,
};

struct TuningAnswer {
    TuningOutcome outcome = TuningOutcome::unreadable;
    std::string binding;
    std::string reason;
    core::JsonValue workflow;  // an object when outcome is proposal
};

// The answer without surrounding white space and code fences.
std::string_view clean_tuning_answer(std::string_view text);
TuningAnswer read_tuning_answer(std::string_view text);

}  // namespace orvo::server
