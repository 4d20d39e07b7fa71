/*
 * Flattens a trigger into two plain strings and builds the public name of an emitted event. The
 * trigger goes through a visitor with one overload per alternative, while its kind name comes from
 * trigger_kind. Neither function keeps state, so they can be called in any order.
 */
#include "qapp/agent/binding_rows.h"

#include <nlohmann/json.hpp>

#include "core/json_write.h"
#include "core/text.h"

namespace orvo::qapp::agent {

namespace {

// The separator goes in front of each part but the first, so one part stands alone and an empty
// list gives an empty string.
std::string join(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.push_back(separator);
        out += parts[i];
    }
    return out;
}

// std::visit needs an overload for every alternative, so a trigger type added to AgentTrigger does
// not compile until it is handled here.
struct RowConfig {
    std::string operator()(const ScheduleTrigger& t) const { return t.cron; }
    // Interval "30m" with window "09:00-17:00" gives "30m|09:00-17:00"; without a window there is
    // no bar.
    std::string operator()(const HeartbeatTrigger& t) const { return t.window ? t.interval + "|" + *t.window : t.interval; }
    std::string operator()(const EventTrigger& t) const { return join(t.sources, ','); }
    std::string operator()(const WatchTrigger& t) const {
        // nlohmann's objects keep their members in byte order of the names.
        nlohmann::json j = {{"command", t.command}, {"plugin", t.plugin}, {"restart_delay_secs", t.restart_delay_secs}};
        // Added last, yet written between "command" and "plugin", because the object sorts its
        // keys.
        if (t.event) j["event"] = *t.event;
        return core::dump_json(j);
    }
    std::string operator()(const FolderTrigger& t) const {
        nlohmann::json j = {{"debounce_secs", t.debounce_secs},
                            {"extensions", t.extensions},
                            {"path", t.path},
                            {"recursive", t.recursive}};
        return core::dump_json(j);
    }
    std::string operator()(const ManualTrigger&) const { return {}; }
};

}  // namespace

TriggerRowFields trigger_row_fields(const AgentTrigger& trigger) {
    return {std::string(trigger_kind(trigger)), std::visit(RowConfig{}, trigger)};
}

std::optional<std::string> qualified_emit_name(std::string_view agent_name, const std::optional<std::string>& emit) {
    if (!emit) return std::nullopt;
    std::string slug = core::lowercase_unicode(agent_name);
    // Replacing byte by byte cannot split a UTF-8 character, since 0x20 never occurs inside a
    // multi-byte sequence. Two spaces in a row give two hyphens.
    for (char& c : slug)
        if (c == ' ') c = '-';
    return slug + "." + *emit;
}

}  // namespace orvo::qapp::agent
