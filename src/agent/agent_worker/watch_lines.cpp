#include "agent/agent_worker/watch_lines.h"

#include <nlohmann/json.hpp>

#include "core/hash.h"
#include "core/text.h"
#include "core/utf8.h"

namespace orvo::agent::worker {

using nlohmann::json;

WatchLine read_watch_line(std::string_view line) {
    const std::string text = core::to_utf8_lossy(line);
    const std::string_view trimmed = core::trim_unicode(text);
    if (trimmed.empty()) return {};
    json value = json::parse(trimmed, nullptr, false);
    if (value.is_discarded()) return {WatchLineKind::invalid, json()};
    if (value.is_object() && value.contains("error")) return {WatchLineKind::error, json()};
    return {WatchLineKind::event, std::move(value)};
}

WatchEvent watch_event(std::string_view slug, std::string_view event, bool multiplexed, const json& value) {
    WatchEvent ev;
    json payload = value;
    std::string name = std::string(slug) + "." + std::string(event);
    if (multiplexed && value.is_object()) {
        if (auto it = value.find("event"); it != value.end() && it->is_string()) {
            name = std::string(slug) + "." + it->get<std::string>();
            payload.erase("event");
        }
    }
    ev.name = std::move(name);
    ev.fingerprint =
        core::sha256_hex(ev.name + ":" + payload.dump(-1, ' ', false, json::error_handler_t::replace));
    ev.payload = std::move(payload);
    return ev;
}

json watch_run_inputs(const json& inputs, const json& value, std::string_view source) {
    json out = inputs.is_null() ? json::object() : inputs;
    if (!out.is_object()) return out;
    out["_watch_payload"] = value;
    out["_watch_source"] = std::string(source);
    return out;
}

}  // namespace orvo::agent::worker
