#include "agent/orchestration/worker_texts.h"

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "types/helpers.h"

namespace orvo::agent::orchestration {
namespace {

std::optional<TimeOfDay> read_time(std::string_view s) {
    s = core::trim_unicode(s);
    const auto colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || s.size() - colon - 1 < 1 ||
        s.size() - colon - 1 > 2)
        return std::nullopt;
    auto number = [](std::string_view d) -> std::optional<int> {
        int v = 0;
        for (char c : d) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        return v;
    };
    auto h = number(s.substr(0, colon));
    auto m = number(s.substr(colon + 1));
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    return TimeOfDay{*h, *m};
}

}  // namespace

std::pair<std::string, std::string> pick_addressed_agent(std::string_view text,
                                                         const std::map<std::string, std::string>& agents) {
    if (agents.empty()) return {"default", "Orvo"};
    const std::string lowered = core::lowercase_unicode(text);
    for (const auto& [id, name] : agents) {
        if (lowered.find(core::lowercase_unicode(name)) != std::string::npos) return {id, name};
    }
    return *agents.begin();
}

HeartbeatSpec parse_heartbeat_spec(std::string_view text) {
    HeartbeatSpec spec;
    const auto bar = text.find('|');
    spec.interval = std::chrono::seconds(types::parse_duration_secs(core::trim_unicode(text.substr(0, bar))));
    if (bar == std::string_view::npos) return spec;
    std::string_view window = text.substr(bar + 1);
    window = window.substr(0, window.find('|'));
    window = core::trim_unicode(window);
    const auto dash = window.find('-');
    if (dash == std::string_view::npos || window.find('-', dash + 1) != std::string_view::npos) return spec;
    auto start = read_time(window.substr(0, dash));
    auto end = read_time(window.substr(dash + 1));
    if (start && end) spec.window = std::make_pair(*start, *end);
    return spec;
}

std::string shell_quote(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

std::string render_input_placeholders(std::string_view text, const nlohmann::json& inputs, PlaceholderQuoting quoting) {
    std::string out(text);
    if (!inputs.is_object()) return out;
    for (const auto& [key, value] : inputs.items()) {  // an object's keys iterate in byte order
        if (!value.is_string()) continue;
        const std::string placeholder = "{{" + key + "}}";
        const std::string replacement =
            quoting == PlaceholderQuoting::shell ? shell_quote(value.get<std::string>()) : value.get<std::string>();
        for (std::size_t at = out.find(placeholder); at != std::string::npos;
             at = out.find(placeholder, at + replacement.size())) {
            out.replace(at, placeholder.size(), replacement);
        }
    }
    return out;
}

}  // namespace orvo::agent::orchestration
