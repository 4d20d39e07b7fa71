/*
 * Turns a filter process's printed text into a FilterOutcome; text that does not parse to an
 * object falls back to the original output, not handled.
 */
#include "qapp/hooks/hook_filter_answer.h"

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/json_write.h"

namespace orvo::qapp {

FilterOutcome read_filter_answer(std::string output) {
    auto value = core::parse_json(output);
    if (!value || !value->is_object()) return FilterOutcome{std::move(output), false};
    const auto handled_it = value->find("handled");
    const bool handled = handled_it != value->end() && handled_it->is_boolean() && handled_it->get<bool>();
    const auto payload_it = value->find("payload");
    if (payload_it == value->end()) return FilterOutcome{std::move(output), handled};
    // A payload that is present but null still counts as one and goes on as the text null.
    return FilterOutcome{core::dump_json(*payload_it), handled};
}

}  // namespace orvo::qapp
