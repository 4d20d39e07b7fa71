/*
 * Turns one line of a plugin's output into stream events and keeps no state between lines. The
 * line is trimmed and parsed, its `type` picks the events, and `recognised` is set last, so an
 * early return reports an unrecognised line without events.
 */
#include "server/providers/plugin_provider_lines.h"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json_reader.h"
#include "core/text.h"

namespace orvo::server {
namespace {

std::string text_member(const nlohmann::json& o, const char* key, std::string fallback) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// A count of 64-bit range kept in 32 bits; anything else is 0.
std::uint32_t token_count(const nlohmann::json& usage, const char* key) {
    if (!usage.is_object()) return 0;
    auto it = usage.find(key);
    if (it == usage.end()) return 0;
    // Tested first because is_number_integer() is true for unsigned values as well. The cast keeps
    // the low 32 bits: 4294967301 gives 5.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::uint32_t>(v);
    }
    if (it->is_number_integer()) return static_cast<std::uint32_t>(it->get<std::int64_t>());
    return 0;
}

}  // namespace

PluginLineEvents read_plugin_provider_line(std::string_view line) {
    PluginLineEvents out;
    line = core::trim_unicode(line);
    if (line.empty()) return out;
    auto parsed = core::parse_json(line);
    if (!parsed || !parsed->is_object()) return out;
    const auto& o = *parsed;
    auto type = o.find("type");
    if (type == o.end() || !type->is_string()) return out;
    const auto& t = type->get_ref<const std::string&>();
    if (t == "text") {
        out.events.push_back(ai::StreamEvent::text_delta(text_member(o, "content", "")));
    } else if (t == "tool_call") {
        ai::ToolCall call;
        call.id = text_member(o, "id", "");
        call.name = text_member(o, "name", "");
        auto input = o.find("input");
        // Taken over as it is, whatever its JSON type; just a missing input becomes {}.
        call.input = input == o.end() ? nlohmann::json::object() : *input;
        out.events.push_back(ai::StreamEvent::tool(std::move(call)));
    } else if (t == "error") {
        out.events.push_back(ai::StreamEvent::failure(text_member(o, "content", "unknown error")));
    } else if (t == "done") {
        // The usage event goes ahead of the end event, so a receiver that stops at the end has the
        // counts. A "usage" that is present but no object, such as null, still gives an event,
        // with both counts 0.
        if (auto usage = o.find("usage"); usage != o.end()) {
            ai::TokenUsage u;
            u.input_tokens = token_count(*usage, "input_tokens");
            u.output_tokens = token_count(*usage, "output_tokens");
            out.events.push_back(ai::StreamEvent::usage_event(u));
        }
        out.events.push_back(ai::StreamEvent::done(std::nullopt));
    } else {
        return out;
    }
    out.recognised = true;
    return out;
}

}  // namespace orvo::server
