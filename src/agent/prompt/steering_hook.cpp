/*
 * Builds a hook's JSON payload and turns the hook's JSON answer into reminder messages.
 * steering_directive_messages passes the answer to read_steering_generate_response, which parses
 * it strictly, finds the directive list and runs read_directive on its entries; read_directive
 * hands a priority to read_priority. A failure travels back up as nullopt and ends as an empty
 * message list, so a partial result never gets out. No state is kept between calls.
 */
#include "agent/prompt/steering_hook.h"

#include <nlohmann/json.hpp>

#include "agent/text_util.h"
#include "core/json_reader.h"

namespace orvo::agent::prompt {
namespace {

using nlohmann::json;

// The range is checked on the 64-bit value before narrowing: 255 passes, while 256 would otherwise
// wrap to 0. A number such as 5.0 is held as a float and is rejected.
std::optional<std::uint8_t> read_priority(const json& v) {
    if (v.is_number_unsigned()) {
        const auto p = v.get<std::uint64_t>();
        if (p <= 255) return static_cast<std::uint8_t>(p);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        const auto p = v.get<std::int64_t>();
        if (p >= 0 && p <= 255) return static_cast<std::uint8_t>(p);
    }
    return std::nullopt;
}

std::optional<SteeringHookDirective> read_directive(const json& v) {
    SteeringHookDirective d;
    // These point into v, and null means not supplied. For label and priority that keeps the
    // struct's defaults, "Hook" and 5; a supplied value of the wrong type, JSON null included,
    // fails instead.
    const json* content = nullptr;
    const json* label = nullptr;
    const json* priority = nullptr;
    if (v.is_object()) {
        if (auto it = v.find("content"); it != v.end()) content = &*it;
        if (auto it = v.find("label"); it != v.end()) label = &*it;
        if (auto it = v.find("priority"); it != v.end()) priority = &*it;
    } else if (v.is_array()) {
        if (v.size() >= 1) content = &v[0];
        if (v.size() >= 2) label = &v[1];
        if (v.size() >= 3) priority = &v[2];
    } else {
        return std::nullopt;
    }
    if (content == nullptr || !content->is_string()) return std::nullopt;
    d.content = content->get<std::string>();
    if (label != nullptr) {
        if (!label->is_string()) return std::nullopt;
        d.label = label->get<std::string>();
    }
    if (priority != nullptr) {
        auto p = read_priority(*priority);
        if (!p) return std::nullopt;
        d.priority = *p;
    }
    return d;
}

}  // namespace

// The text is joined by hand because json's default object sorts its keys, so p.dump() would put
// iteration first. Calling dump on the two values still does the quoting and escaping.
std::string steering_generate_payload(std::string_view session_id, std::uint64_t iteration) {
    json p = json::object();
    p["session_id"] = std::string(session_id);
    p["iteration"] = iteration;
    // Members in the order session_id, iteration.
    return "{\"session_id\":" + p["session_id"].dump() + ",\"iteration\":" + p["iteration"].dump() + "}";
}

std::optional<std::vector<SteeringHookDirective>> read_steering_generate_response(std::string_view answer) {
    // The strict parse rejects a member given twice anywhere, trailing text
    // and invalid UTF-8.
    auto parsed = core::parse_json_strict(answer);
    if (!parsed) return std::nullopt;
    const json& root = *parsed;
    const json* list = nullptr;
    if (root.is_object()) {
        if (auto it = root.find("directives"); it != root.end()) list = &*it;
    } else if (root.is_array()) {
        if (!root.empty()) list = &root[0];
    } else {
        return std::nullopt;
    }
    std::vector<SteeringHookDirective> out;
    // No list counts as an empty success: {} and [] give zero directives, while {"directives":
    // null} is found, is not an array and fails.
    if (list == nullptr) return out;
    if (!list->is_array()) return std::nullopt;
    for (const auto& v : *list) {
        auto d = read_directive(v);
        if (!d) return std::nullopt;
        out.push_back(std::move(*d));
    }
    return out;
}

std::vector<std::string> steering_directive_messages(std::string_view answer) {
    std::vector<std::string> out;
    auto directives = read_steering_generate_response(answer);
    if (!directives) return out;
    for (const auto& d : *directives) {
        out.push_back(wrap_system_reminder(d.label.empty() ? d.content : d.label + ": " + d.content));
    }
    return out;
}

}  // namespace orvo::agent::prompt
