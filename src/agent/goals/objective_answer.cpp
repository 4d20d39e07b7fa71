// The classifier's answer: fences stripped, then one strict JSON object.
#include <utility>

#include "agent/goals/objective.h"
#include "core/json_record.h"
#include "core/text.h"

namespace orvo::agent {

// Found by the record reader next to its type.
const core::JsonRecord<ObjectiveResult>& json_record(core::JsonTag<ObjectiveResult>) {
    using R = ObjectiveResult;
    static const core::JsonRecord<R> record("ObjectiveResult", {
                                                                   core::json_required("action", &R::action),
                                                                   core::json_field("objective", &R::objective),
                                                                   core::json_field("mode", &R::mode),
                                                               });
    return record;
}

std::string clean_objective_answer(std::string_view answer) { return std::string(core::strip_code_fence(answer)); }

std::expected<ObjectiveResult, std::string> read_objective_result(std::string_view cleaned) {
    // The object form only: an array of the fields is no answer here.
    if (!core::trim_unicode(cleaned).starts_with('{')) return std::unexpected(std::string("expected a JSON object"));
    auto out = core::read_json<ObjectiveResult>(cleaned);
    if (!out) return std::unexpected(out.error().text());
    return std::move(*out);
}

}  // namespace orvo::agent
