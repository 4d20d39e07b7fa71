/*
 * Reads a tuning proposal out of a model's answer after the code fence is stripped. The outcome is
 * raised in steps and an early return reports the last step reached, so the other fields are
 * filled only for a full proposal.
 */
#include "server/workflows/tuning_answer.h"

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace orvo::server {

using nlohmann::json;

std::string_view clean_tuning_answer(std::string_view text) { return core::strip_code_fence(text); }

TuningAnswer read_tuning_answer(std::string_view text) {
    TuningAnswer out;
    const std::string_view cleaned = clean_tuning_answer(text);
    json value = json::parse(cleaned.begin(), cleaned.end(), nullptr, false);
    if (value.is_discarded()) return out;
    out.outcome = TuningOutcome::none;
    if (!value.is_object() || value.empty()) return out;
    auto proposal = value.find("proposal");
    if (proposal == value.end() || proposal->is_null()) return out;
    // From here on something was proposed: {"proposal": {}} is malformed, while {"proposal": null}
    // has already returned as none.
    out.outcome = TuningOutcome::malformed;
    if (!proposal->is_object() || proposal->empty()) return out;
    auto binding = proposal->find("binding");
    auto reason = proposal->find("reason");
    auto workflow = proposal->find("workflow");
    if (binding == proposal->end() || !binding->is_string() || reason == proposal->end() || !reason->is_string() ||
        workflow == proposal->end() || !workflow->is_object())
        return out;
    out.outcome = TuningOutcome::proposal;
    out.binding = binding->get<std::string>();
    out.reason = reason->get<std::string>();
    // Only the types are checked; whether the binding exists and the workflow is valid is left to
    // the caller.
    out.workflow = std::move(*workflow);
    return out;
}

}  // namespace orvo::server
